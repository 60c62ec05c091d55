// What every Google Benchmark driver here shares: a start-up that times the
// pairs interleaved, and a console reporter that keeps each benchmark's
// repetitions so a driver can print the ratio of a named pair with its
// spread after the run.
//
// Interleaving: every case runs in repetitions whose order is shuffled over
// the whole run, so a change of load on a shared machine falls on both sides
// of a pair alike instead of on whichever ran later.  The ratio is taken of
// the medians; its spread is the range from the quartiles of the two sides
// (theirs' lower quartile over ours' upper one, and the other way round),
// and the ratio of the two minimums is shown beside it.
//
// Times are the thread's own CPU time, not wall time: on a shared machine
// a case that was descheduled or waited for a core would otherwise carry
// that wait in its figure.  Cases that ask for real or manual time (those
// whose work runs in another process) keep it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// benchmark::Initialize with the defaults of an interleaved run before the
// command line's own options (the later option wins, so a user can still
// ask for other repetitions or a plain run).
inline void BenchInitialize (int *Argc, char **Argv) {
  static std::vector<std::string> Defaults = {"--benchmark_enable_random_interleaving=true",
                                              "--benchmark_repetitions=12", "--benchmark_min_time=0.05"};
  static std::vector<char *> Arguments;
  Arguments.assign (Argv, Argv + 1);
  for (std::string &Option : Defaults) Arguments.push_back (Option.data ());
  Arguments.insert (Arguments.end (), Argv + 1, Argv + *Argc);
  Arguments.push_back (nullptr);
  int Count = (int) Arguments.size () - 1;
  benchmark::Initialize (&Count, Arguments.data ());
  if (benchmark::ReportUnrecognizedArguments (Count, Arguments.data ())) std::exit (1);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The median of the repetitions (or the one run) of each benchmark.
  std::map<std::string, double> Times;
  // Every repetition's time, in run order.
  std::map<std::string, std::vector<double>> Samples;

  // The time of one run as the ratios take it: CPU time of the benchmark's
  // thread unless the case asked for real or manual time.
  static double TimeOf (const Run &R) {
    return R.run_name.time_type.empty () ? R.GetAdjustedCPUTime () : R.GetAdjustedRealTime ();
  }

  void ReportRuns (const std::vector<Run> &Runs) override {
    std::vector<Run> Shown;
    bool Aggregated = false;
    for (const Run &R : Runs) {
      if (R.run_type == Run::RT_Iteration) {
        Samples[R.run_name.str ()].push_back (TimeOf (R));
      } else {
        Aggregated = true;
      }
    }
    for (auto &[Name, Values] : Samples) Times[Name] = Quantile (Values, 0.5);
    // With repetitions the console shows each case's median and its
    // coefficient of variation, not every repetition.
    for (const Run &R : Runs) {
      if (!Aggregated || (R.aggregate_name == "median") || (R.aggregate_name == "cv")) Shown.push_back (R);
    }
    ConsoleReporter::ReportRuns (Shown);
  }

  // Both median times of a pair; false when either did not run or ours took
  // none.
  bool Pair (const std::string &Ours, const std::string &Theirs, double &OursTime, double &TheirsTime) const {
    auto A = Times.find (Ours);
    auto B = Times.find (Theirs);
    if (A == Times.end () || B == Times.end () || A->second <= 0) return false;
    OursTime = A->second;
    TheirsTime = B->second;
    return true;
  }

  // The spread of theirs / ours: from the quartiles of both sides.
  bool Spread (const std::string &Ours, const std::string &Theirs, double &Low, double &High) const {
    auto A = Samples.find (Ours);
    auto B = Samples.find (Theirs);
    if (A == Samples.end () || B == Samples.end ()) return false;
    double OursLow = Quantile (A->second, 0.25), OursHigh = Quantile (A->second, 0.75);
    if (OursLow <= 0) return false;
    Low = Quantile (B->second, 0.25) / OursHigh;
    High = Quantile (B->second, 0.75) / OursLow;
    return true;
  }

  // Theirs' minimum over ours': the figure least touched by load.
  bool MinimumRatio (const std::string &Ours, const std::string &Theirs, double &Ratio) const {
    auto A = Samples.find (Ours);
    auto B = Samples.find (Theirs);
    if (A == Samples.end () || B == Samples.end ()) return false;
    double OursMin = Quantile (A->second, 0), TheirsMin = Quantile (B->second, 0);
    if (OursMin <= 0) return false;
    Ratio = TheirsMin / OursMin;
    return true;
  }

  // "ratio R [LOW, HIGH] min M" of theirs / ours (medians, quartile spread,
  // minimums), or "ratio R" without repetitions.
  std::string RatioText (const std::string &Ours, const std::string &Theirs) const {
    double A, B, Low, High, Minimum;
    if (!Pair (Ours, Theirs, A, B)) return "ratio -";
    char Text[80];
    if (Spread (Ours, Theirs, Low, High) && MinimumRatio (Ours, Theirs, Minimum) && (Samples.at (Ours).size () > 1)) {
      std::snprintf (Text, sizeof Text, "ratio %.2f [%.2f, %.2f] min %.2f", B / A, Low, High, Minimum);
    } else {
      std::snprintf (Text, sizeof Text, "ratio %.2f", B / A);
    }
    return Text;
  }

  // Prints "label: ours N ns, theirs M ns, ratio theirs/ours [spread]".
  void PrintRatio (const std::string &Label, const std::string &Ours, const std::string &Theirs,
                   const char *TheirName = "glibc") const {
    double A, B;
    if (!Pair (Ours, Theirs, A, B)) return;
    std::printf ("  %-28s ours %10.1f ns  %-6s %10.1f ns  %s\n", Label.c_str (), A, TheirName, B,
                 RatioText (Ours, Theirs).c_str ());
  }

 private:
  // Linear-interpolated quantile Q of the values.
  static double Quantile (std::vector<double> Values, double Q) {
    if (Values.empty ()) return 0;
    std::sort (Values.begin (), Values.end ());
    double At = Q * (double) (Values.size () - 1);
    size_t Below = (size_t) At;
    if (Below + 1 >= Values.size ()) return Values.back ();
    return Values[Below] + (At - (double) Below) * (Values[Below + 1] - Values[Below]);
  }
};
