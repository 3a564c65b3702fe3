/*
 * Defines one global pointer, constant-initialized to null before any dynamic initialization runs.
 */
#include "scenarios/probe.h"

namespace scenarios {
Probe* probe = nullptr;
}
