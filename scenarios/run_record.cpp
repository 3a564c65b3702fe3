#include "scenarios/run_record.h"

namespace scenarios {

RunRecord LastRun;

}  // namespace scenarios
