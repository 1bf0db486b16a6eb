// SPDX-License-Identifier: MIT
#include "cfe_amounts.h"

#include <cmath>
#include <cstdio>

namespace torvex::sim {

// Amounts here are scaled integers from text to printed receipt, and long double appears only
// where apportion works out a share. parse_decimal and the two product functions answer an
// overflow with an empty optional, add_to with false, so callers must test before they use a
// result. Scales travel outside the values: the caller has to keep track of how many decimals each
// integer carries.
std::optional<int64_t> parse_decimal(const std::string& text, int decimals) {
    size_t start = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (start == std::string::npos) return std::nullopt;
    int64_t value = 0;
    int fraction_digits = -1;  // -1: before the point
    bool round_up = false, any_digit = false;
    for (size_t i = start; i <= end; ++i) {
        char c = text[i];
        if (c == '.' && fraction_digits < 0) {
            fraction_digits = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        any_digit = true;
        // The first digit past the scale settles the rounding and later ones are only checked to
        // be digits. "2.345" with 2 decimals stops at 234, the 5 sets round_up, and the result is
        // 235.
        if (fraction_digits >= decimals) {
            if (fraction_digits == decimals) round_up = c >= '5';
            ++fraction_digits;
            continue;
        }
        // Leaves room for any next digit, so neither the multiplication nor the added digit can
        // overflow.
        if (value > (INT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
        if (fraction_digits >= 0) ++fraction_digits;
    }
    // Without this a lone "." would pass as zero.
    if (!any_digit) return std::nullopt;
    for (int d = fraction_digits < 0 ? 0 : fraction_digits; d < decimals; ++d) {
        if (value > INT64_MAX / 10) return std::nullopt;
        value *= 10;
    }
    return value + (round_up ? 1 : 0);
}

std::optional<int64_t> scaled_product(int64_t a, int64_t b, int64_t divisor) {
    int64_t product = 0;
    // The second test keeps the half divisor added below from overflowing.
    if (__builtin_mul_overflow(a, b, &product) || product > INT64_MAX - divisor / 2) return std::nullopt;
    return (product + divisor / 2) / divisor;
}

bool add_to(int64_t& total, int64_t value) {
    int64_t sum = 0;
    if (__builtin_add_overflow(total, value, &sum)) return false;
    total = sum;
    return true;
}

std::string format_cents(int64_t cents) {
    char text[32];
    // Negated as unsigned because the lowest int64_t has no positive counterpart.
    unsigned long long magnitude =
        cents < 0 ? 0ULL - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
    std::snprintf(text, sizeof text, "%s%llu.%02llu", cents < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    return text;
}

std::optional<int64_t> product_cents(int64_t quantity_e4, int64_t unit_price_e3, bool truncate) {
    // 10^-7 units; a cent is 10^5 of them.
    int64_t product = 0;
    if (__builtin_mul_overflow(quantity_e4, unit_price_e3, &product) || product > INT64_MAX - 50000)
        return std::nullopt;
    // Quantity 1.5 (15000) at 0.333 (333) makes 4995000 units: 50 cents rounded, 49 cut.
    if (!truncate) product += 50000;
    return product / 100000;
}

std::vector<int64_t> apportion(int64_t amount, const std::vector<int64_t>& weights) {
    std::vector<int64_t> shares(weights.size(), 0);
    int64_t total = 0;
    size_t last = weights.size();
    // The last positive weight has to be known before sharing starts, as that item takes the
    // remainder: 100 over weights 1, 1, 1 gives 33, 33, 34.
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0) {
            total += weights[i];
            last = i;
        }
    if (total <= 0 || amount == 0) return shares;
    int64_t given = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] <= 0) continue;
        if (i == last) {
            shares[i] = amount - given;
            break;
        }
        // Rounding here only moves a cent between items: the last one evens it out.
        shares[i] = std::llround(static_cast<long double>(amount) * weights[i] / total);
        given += shares[i];
    }
    return shares;
}

}  // namespace torvex::sim
