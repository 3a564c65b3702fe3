// The figures of the small timing loops (bench/alloca_loop.cpp,
// bench/click_loop_windows.cpp), written in the shape of Google Benchmark's
// JSON output, so that tools/bench_report.py reads them as it reads Google
// Benchmark's: one median per figure, in ns.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct LoopFigure {
  std::string name;  // as the report names it, e.g. loop/linux/floor1/16/32
  double ns;         // the median
};

// Writes figures to path, with context (members of the JSON context object,
// e.g. "\"harness\": \"loop\"") after the date. False, with a message, when
// the file cannot be written.
inline bool WriteLoopFigures(const char* path, const std::string& context, const std::vector<LoopFigure>& figures) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) {
    std::perror(path);
    return false;
  }
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  std::fprintf(out, "{\n  \"context\": {\"date\": \"%s\", %s},\n  \"benchmarks\": [\n", date, context.c_str());
  for (std::size_t i = 0; i < figures.size(); ++i)
    std::fprintf(out,
                 "    {\"name\": \"%s\", \"run_type\": \"aggregate\", \"aggregate_name\": \"median\", "
                 "\"real_time\": %.4f, \"time_unit\": \"ns\"}%s\n",
                 figures[i].name.c_str(), figures[i].ns, i + 1 < figures.size() ? "," : "");
  std::fprintf(out, "  ]\n}\n");
  return std::fclose(out) == 0;
}

}  // namespace bench
