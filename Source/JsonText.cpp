/*
 * Turns a double or a string into JSON text. Numbers are printed by JUCE with a fixed count of
 * decimals and then shortened as text, mantissa and exponent apart; strings are copied character
 * by character with escapes put in. The functions keep no state between calls.
 */
#include "JsonText.h"

#include <cmath>

namespace
{
constexpr int kMaxDecimalPlaces = 15;

// Trailing zeros go, but one digit stays after the point: "12.500" -> "12.5", "3.000" -> "3.0".
juce::String trimTrailingZeros (const juce::String& mantissa)
{
    // The text must contain a point, since "100" would shrink to "1".
    auto trimmed = mantissa.trimCharactersAtEnd ("0");
    if (trimmed.endsWithChar ('.'))
        trimmed << '0';
    return trimmed;
}
} // namespace

juce::String jsonNumberText (double value)
{
    if (!std::isfinite (value))
        return "null";

    const auto magnitude = std::abs (value);
    // Zero takes the scientific path too, as its magnitude is below the lower limit.
    const auto isScientific = magnitude >= 1.0e6 || magnitude <= 1.0e-5;
    const juce::String printed (value, kMaxDecimalPlaces, isScientific);

    const auto exponentStart = printed.indexOfChar ('e');
    if (exponentStart < 0)
        return trimTrailingZeros (printed);

    const auto mantissa = trimTrailingZeros (printed.substring (0, exponentStart));
    const auto exponent = printed.substring (exponentStart + 1);
    const auto exponentDigits = exponent.trimCharactersAtStart ("+-").trimCharactersAtStart ("0");

    // An exponent of nothing but zeros leaves no digits here: 0 is printed with e+00 and comes out
    // as 0.0.
    if (exponentDigits.isEmpty())
        return mantissa;

    // The plus sign and leading zeros are dropped, so 1500000 becomes 1.5e6.
    return mantissa + "e" + (exponent.startsWithChar ('-') ? "-" : "") + exponentDigits;
}

juce::String jsonStringText (const juce::String& text)
{
    juce::String quoted ("\"");

    for (auto t = text.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();

        switch (c)
        {
            case '"':
                quoted << "\\\"";
                break;
            case '\\':
                quoted << "\\\\";
                break;
            case '\b':
                quoted << "\\b";
                break;
            case '\f':
                quoted << "\\f";
                break;
            case '\t':
                quoted << "\\t";
                break;
            case '\r':
                quoted << "\\r";
                break;
            case '\n':
                quoted << "\\n";
                break;
            default:
                // Control characters without a short form get four hex digits, so 0x1f ends in
                // 001f.
                if (static_cast<juce::uint32> (c) < 32)
                    quoted << "\\u" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 4);
                else
                    quoted += c;
                break;
        }
    }

    return quoted + "\"";
}
