#pragma once
// Paired measurement: our side and its peers run one after the other in every round, the order
// turning each round, so a change in the machine's load falls on all of them alike; the ratio
// (ours / peer) is taken within each round and summarised over the rounds as min/median/max.
//
// Every benchmark prints its results through print_ratio, one "ratio |" line per peer; bench/run.sh
// collects those lines into one table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orvel::bench {

// One side of a pair: runs once and gives its time in seconds (negative: it failed).
using Timed = std::function<double()>;

// Seconds `work` takes on the wall clock.
template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// What one peer's rounds came to against ours.
struct PairResult {
  Spread ratio;         // ours / peer, per round
  Spread ours_seconds;  // our times in the same rounds
  Spread peer_seconds;
  int rounds = 0;
  std::vector<double> ours_rounds;  // each measured round's time, in order
  std::vector<double> peer_rounds;
};

// The result of two sides' times taken in the same rounds, in the same order.
inline PairResult pair_of(const std::vector<double>& ours, const std::vector<double>& peer) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
    ratios.push_back(ours[i] / peer[i]);
  return {spread_of(ratios),
          spread_of(ours),
          spread_of(peer),
          static_cast<int>(ratios.size()),
          ours,
          peer};
}

// Runs `ours` and every peer once per round, for `rounds` rounds after `warm_up` unmeasured
// ones; gives one result per peer, in the order given. A side that fails ends the run: nothing.
inline std::vector<PairResult> run_paired(int rounds, const Timed& ours,
                                          const std::vector<Timed>& peers, int warm_up = 1) {
  std::vector<const Timed*> sides{&ours};
  for (const Timed& peer : peers) sides.push_back(&peer);
  std::vector<std::vector<double>> times(sides.size());
  for (int round = -warm_up; round < rounds; ++round) {
    std::vector<double> taken(sides.size());
    for (std::size_t step = 0; step < sides.size(); ++step) {
      const std::size_t side = (step + static_cast<std::size_t>(round + warm_up)) % sides.size();
      taken[side] = (*sides[side])();
      if (taken[side] < 0) return {};
    }
    if (round < 0) continue;
    for (std::size_t side = 0; side < sides.size(); ++side) times[side].push_back(taken[side]);
  }
  std::vector<PairResult> results;
  for (std::size_t peer = 1; peer < sides.size(); ++peer) {
    results.push_back(pair_of(times[0], times[peer]));
  }
  return results;
}

// A ratio the median must stay at or below (at_most) or reach (at least); none: only shown.
struct Goal {
  bool at_most = true;
  double value = 0;
  bool set = false;
  static Goal below(double value) { return {true, value, true}; }
  static Goal above(double value) { return {false, value, true}; }
  static Goal none() { return {}; }
  bool holds(double median) const { return at_most ? median <= value : median >= value; }
};

// "ratio | work | peer | min | median | max | goal | holds or misses" (goal and verdict "-"
// without a goal), then the median times.
inline void print_ratio(const std::string& work, const std::string& peer, const PairResult& result,
                        Goal goal) {
  std::string wanted = "-";
  std::string verdict = "-";
  if (goal.set) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %.2f", goal.at_most ? "<=" : ">=", goal.value);
    wanted = text;
    verdict = goal.holds(result.ratio.median) ? "holds" : "misses";
  }
  std::printf("ratio | %s | %s | %.3f | %.3f | %.3f | %s | %s\n", work.c_str(), peer.c_str(),
              result.ratio.min, result.ratio.median, result.ratio.max, wanted.c_str(),
              verdict.c_str());
  std::printf("  %s: ours %.2f ms, %s %.2f ms (medians of %d paired rounds)\n", work.c_str(),
              result.ours_seconds.median * 1e3, peer.c_str(), result.peer_seconds.median * 1e3,
              result.rounds);
  std::fflush(stdout);
}

// "limit | work | measured | goal | holds or misses": a figure with a ceiling of its own (peak
// memory growth, say), which bench/run.sh lists in a table beside the ratios.
inline bool print_limit(const std::string& work, double measured, double ceiling,
                        const std::string& unit) {
  const bool holds = measured >= 0 && measured <= ceiling;
  std::printf("limit | %s | %.1f %s | <= %.1f %s | %s\n", work.c_str(), measured, unit.c_str(),
              ceiling, unit.c_str(), holds ? "holds" : "misses");
  std::fflush(stdout);
  return holds;
}

// One peer: runs the pair and prints its line; false, said on stderr, when a side failed.
inline bool run_and_print(int rounds, const std::string& work, const std::string& peer,
                          const Timed& ours, const Timed& theirs, Goal goal) {
  const auto results = run_paired(rounds, ours, {theirs});
  if (results.empty()) {
    std::fprintf(stderr, "%s: a side failed\n", work.c_str());
    return false;
  }
  print_ratio(work, peer, results[0], goal);
  return true;
}

// The value of "--rounds=N" among the arguments, else `fallback`. Every benchmark takes the
// arguments bench/run.sh passes to all of them and ignores those it has no use for.
inline int rounds_argument(int argc, char** argv, int fallback) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) return std::max(1, std::atoi(argv[i] + 9));
  }
  return fallback;
}

}  // namespace orvel::bench
