/*
 * Defines the observer pointer, null at first, so observation points make no call.
 */
#include "scenarios/observer.h"

namespace scenarios {
Observer* observer = nullptr;
}
