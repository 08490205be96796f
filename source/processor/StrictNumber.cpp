/*
 * Reads a trimmed text as one finite double with the platform's strtod variant that takes an
 * explicit locale, so a decimal comma in the host's locale cannot change the result.
 */
#include "processor/StrictNumber.h"

#include <cmath>
#include <locale.h>
#include <stdlib.h>

namespace Dorveko::StrictNumber
{
namespace
{
#if JUCE_WINDOWS
using ClassicLocale = _locale_t;
ClassicLocale makeClassicLocale() { return _create_locale(LC_NUMERIC, "C"); }
double parse(const char* text, char** end, ClassicLocale locale) { return _strtod_l(text, end, locale); }
#else
using ClassicLocale = locale_t;
ClassicLocale makeClassicLocale() { return newlocale(LC_NUMERIC_MASK, "C", nullptr); }
double parse(const char* text, char** end, ClassicLocale locale) { return strtod_l(text, end, locale); }
#endif

ClassicLocale classicLocale()
{
    // Created on the first call and kept for the life of the process; initialisation of a local
    // static is thread-safe.
    static const ClassicLocale locale = makeClassicLocale();
    return locale;
}
} // namespace

bool tryParse(const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    const std::string utf8 = trimmed.toStdString();
    const char* begin = utf8.c_str();
    char* end = nullptr;
    const double value = parse(begin, &end, classicLocale());

    // "1.5x" fails because parsing stops at the x, and "1e999" because it overflows to infinity.
    // On failure, result keeps its old value.
    if (end == begin || *end != '\0' || ! std::isfinite(value))
        return false;

    result = value;
    return true;
}
} // namespace Dorveko::StrictNumber
