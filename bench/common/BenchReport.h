// The one line form in which a benchmark program that is not a Google Benchmark program gives
// its figures to scripts/bench.sh:
//   BENCH-RATIO <ratio> <name>
// one line per ratio, the name being the rest of the line (it may say what the ratio is of and
// its target). Google Benchmark programs need none: the script pairs their results by name.
#pragma once

#include <cstdio>

namespace KelvoBench
{
inline void ReportRatio(const char* name, double ratio)
{
    std::printf("BENCH-RATIO %.4f %s\n", ratio, name);
    std::fflush(stdout);
}
} // namespace KelvoBench
