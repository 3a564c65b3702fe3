// The classification of structured exceptions by the Windows fault handler
// (faults_windows.cpp), declared for its tests.
#pragma once

#include <windows.h>

#include <optional>

#include "faults/fault_model.h"

namespace faults::fault_model {

// The fault that an exception raised by an instruction stands for, from its
// record and the interrupted context, when it is one that the handler turns
// into a C++ exception; nothing for any other (it goes on to the system's
// handling). Stack exhaustion is not classified here.
std::optional<FaultReport> ClassifyException(const EXCEPTION_RECORD& record, const CONTEXT& context);

}  // namespace faults::fault_model
