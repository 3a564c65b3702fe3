#include "scenarios/run_record.h"

namespace scenarios {

RunRecord last_run;

}  // namespace scenarios
