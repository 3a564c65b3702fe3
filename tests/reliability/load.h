// Clicks per command in the load test (--clicks=N).
#pragma once

namespace reliability {
extern int g_clicks;
}
