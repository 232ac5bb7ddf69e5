#pragma once
// Family bases of the exports' return codes and the shared failure codes.

#include <cstdint>

#include "interface/export_guard.h"

namespace assay {

inline constexpr std::int32_t kCondQuantFamily = 100;
inline constexpr std::int32_t kSpecIdFamily = 200;
inline constexpr std::int32_t kUnkQuantFamily = 300;
inline constexpr std::int32_t kLoadStdQuantFamily = 400;
inline constexpr std::int32_t kStdQuantFamily = 500;

}  // namespace assay
