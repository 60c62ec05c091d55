// A console reporter that also keeps each benchmark's time (the median with
// repetitions), so a driver can print ratios of named pairs after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  void ReportRuns (const std::vector<Run> &Runs) override {
    // With repetitions the median stands for the pair; else the one run.
    for (const Run &R : Runs) {
      if ((R.run_type == Run::RT_Iteration) || (R.aggregate_name == "median")) {
        Times[R.run_name.str ()] = R.GetAdjustedRealTime ();
      }
    }
    ConsoleReporter::ReportRuns (Runs);
  }

  // Both times of a pair; false when either did not run or ours took none.
  bool Pair (const std::string &Ours, const std::string &Theirs, double &OursTime, double &TheirsTime) const {
    auto A = Times.find (Ours);
    auto B = Times.find (Theirs);
    if (A == Times.end () || B == Times.end () || A->second <= 0) return false;
    OursTime = A->second;
    TheirsTime = B->second;
    return true;
  }

  // Prints "name: ours N ns, theirs M ns, ratio theirs/ours".
  void PrintRatio (const std::string &Label, const std::string &Ours, const std::string &Theirs) const {
    double A, B;
    if (!Pair (Ours, Theirs, A, B)) return;
    std::printf ("  %-28s ours %10.1f ns  glibc %10.1f ns  ratio %.2f\n", Label.c_str (), A, B, B / A);
  }
};
