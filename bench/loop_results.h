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

inline double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

struct LoopFigure {
  std::string Name;  // as the report names it, e.g. loop/linux/floor1/16/32
  double Ns;         // the median
};

// Writes Figures to Path, with Context (members of the JSON context object,
// e.g. "\"harness\": \"loop\"") after the date. False, with a message, when
// the file cannot be written.
inline bool WriteLoopFigures(const char* Path, const std::string& Context, const std::vector<LoopFigure>& Figures) {
  std::FILE* Out = std::fopen(Path, "w");
  if (!Out) {
    std::perror(Path);
    return false;
  }
  char Date[32];
  const std::time_t Now = std::time(nullptr);
  std::strftime(Date, sizeof Date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&Now));
  std::fprintf(Out, "{\n  \"context\": {\"date\": \"%s\", %s},\n  \"benchmarks\": [\n", Date, Context.c_str());
  for (std::size_t I = 0; I < Figures.size(); ++I)
    std::fprintf(Out,
                 "    {\"name\": \"%s\", \"run_type\": \"aggregate\", \"aggregate_name\": \"median\", "
                 "\"real_time\": %.4f, \"time_unit\": \"ns\"}%s\n",
                 Figures[I].Name.c_str(), Figures[I].Ns, I + 1 < Figures.size() ? "," : "");
  std::fprintf(Out, "  ]\n}\n");
  return std::fclose(Out) == 0;
}

}  // namespace bench
