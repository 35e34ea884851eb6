/*
 * Turns a double into text by asking std::to_chars for the shortest round-trip digits, splitting
 * them into sign, digits and exponent, and laying them out again in plain or exponent notation.
 * Non-finite values and zeros leave early, so the layout only meets a nonzero number.
 */
#include "base/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace wenmar::base {

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, in scientific form: [-]d[.ddd]e[+-]x
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    // Built by appending: gcc 12 warns falsely on some string concatenations at -O3.
    std::string out;
    out.reserve(digits.size() + 24);
    if (negative) out.push_back('-');
    // The exponent is that of the first digit, so 1e-4 is the smallest magnitude written plainly
    // and 1e16 the first to take an exponent.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        int a = std::abs(exponent);
        if (a < 10) out.push_back('0');
        out.append(std::to_string(a));
    } else if (exponent < 0) {
        out.append("0.");
        // The first digit stands at place -exponent after the point: 0.00125 gives digits "125"
        // and exponent -3, so two zeros follow "0.".
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits);
    } else {
        size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out.append(digits);
            // 1200 arrives as "1.2e+03": digits "12", intLen 4, so two zeros are added before
            // ".0".
            out.append(intLen - digits.size(), '0');
            out.append(".0");
        } else {
            out.append(digits, 0, intLen);
            out.push_back('.');
            out.append(digits, intLen, std::string::npos);
        }
    }
    return out;
}

}  // namespace wenmar::base
