#pragma once
// Written by tools/corpus/train.py; do not edit by hand. Rerun the script to change it.
// A logistic regression over the onset shape of smart_analysis.h.

#include <array>
#include <string_view>

namespace tamboro::smart_model {

inline constexpr std::array<std::string_view, 19> kNames = {
    "jumpDb", "standOutDb", "crestDb", "periodicity", "flatnessEarlyDb", "flatnessLateDb",
    "highRatioDb", "lowRatioDb", "decayDb", "attackMs", "rise200Db", "rise400Db", "rise800Db",
    "rise1600Db", "rise3200Db", "rise6400Db", "bandStandOutDb", "meanStandOutDb", "recentOnsets"};
inline constexpr std::array<float, 19> kMeans = {};
inline constexpr std::array<float, 19> kScales = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr std::array<float, 19> kWeights = {};
inline constexpr float kBias = 1.0f;
inline constexpr float kThreshold = 0.0f;

}  // namespace tamboro::smart_model
