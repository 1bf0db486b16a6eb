// SPDX-License-Identifier: MIT
// Money and quantities of a CF-e, in whole hundredths (cents) or ten-thousandths,
// so that the totals a device computes add up exactly as a receipt prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::sim {

// "12.5" with decimals 2 gives 1250; digits past `decimals` round half up.
// Nothing for text that is not a plain non-negative decimal number.
std::optional<int64_t> parse_decimal(const std::string& text, int decimals);

// The largest amount a CF-e field holds (13 digits and 2 decimals), in cents.
constexpr int64_t kMaxAmount = 999999999999999;

// a * b / divisor, rounded half up; nothing when it does not fit.
std::optional<int64_t> scaled_product(int64_t a, int64_t b, int64_t divisor);

// total += value; false, total unchanged, when the sum would not fit.
bool add_to(int64_t& total, int64_t value);

// 1250 -> "12.50"; negative amounts keep their sign.
std::string format_cents(int64_t cents);

// qCom (4 decimals) times vUnCom (3 decimals), in cents: rounded half up, or cut
// when truncate (the item's indRegra "T").  Nothing when it does not fit.
std::optional<int64_t> product_cents(int64_t quantity_e4, int64_t unit_price_e3, bool truncate);

// Shares `amount` out over items in proportion to their weights, in cents; the
// last item with a weight takes what rounding leaves, so the shares add up to
// amount exactly.  All zero when the weights add up to zero or less.
std::vector<int64_t> apportion(int64_t amount, const std::vector<int64_t>& weights);

}  // namespace torvex::sim
