/*
 * Checks the conversion between parameter values and text at two levels. Table-driven tests call
 * the formatting and parsing functions directly with edge cases such as non-finite values, odd
 * spacing and out-of-range numbers. Later tests go through a processor's own parameters, where
 * text becomes a normalised value and is converted back to real units. The last tests hold the
 * parameter layout to the descriptor table and pin the curve of the gain range.
 */
#include "processor/ParameterFormatting.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>

using Dorveko::ValueDisplayFormat;
namespace Formatting = Dorveko::ParameterFormatting;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const char* formatName(ValueDisplayFormat format)
{
    switch (format)
    {
        case ValueDisplayFormat::Decibels: return "Decibels";
        case ValueDisplayFormat::Pan: return "Pan";
        case ValueDisplayFormat::Percent: return "Percent";
    }
    // Reached by the out-of-range format 7 that both tables use, so failure messages can still
    // print that case.
    return "?";
}

struct DisplayCase
{
    ValueDisplayFormat format;
    float value;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DisplayCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << formatName(c.format) << " " << c.value << " as \"" << c.text << "\"";
}

class DisplayText : public ::testing::TestWithParam<DisplayCase>
{
};

TEST_P(DisplayText, FormatsAsShown)
{
    const auto& c = GetParam();
    EXPECT_EQ(Formatting::formatValue(c.format, c.value), juce::String(c.text)) << "value " << c.value;
}

// The sign follows the rounded value: -0.004 shows as "0.00 dB" with no minus, while -0.006 shows
// as "-0.01 dB". The float 0.005f lies slightly below 0.005, so printing it directly with two
// decimals would give 0.00 instead of the expected +0.01. Pan halves round away from the centre,
// so -0.5 is "L 1". Non-finite decibels read as zero, and an unknown format gets a plain number
// without sign or unit.
INSTANTIATE_TEST_SUITE_P(Table, DisplayText,
                         ::testing::Values(DisplayCase { ValueDisplayFormat::Decibels, 0.0f, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, 0.004f, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, -0.004f, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, nan, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, inf, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, -inf, "0.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, 0.005f, "+0.01 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, -0.006f, "-0.01 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, 1.0f, "+1.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, 1.234f, "+1.23 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, 12.0f, "+12.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Decibels, -24.0f, "-24.00 dB" },
                                           DisplayCase { ValueDisplayFormat::Pan, 0.4f, "C" },
                                           DisplayCase { ValueDisplayFormat::Pan, -0.4f, "C" },
                                           DisplayCase { ValueDisplayFormat::Pan, nan, "C" },
                                           DisplayCase { ValueDisplayFormat::Pan, -0.5f, "L 1" },
                                           DisplayCase { ValueDisplayFormat::Pan, 0.5f, "R 1" },
                                           DisplayCase { ValueDisplayFormat::Pan, 37.6f, "R 38" },
                                           DisplayCase { ValueDisplayFormat::Pan, -100.0f, "L 100" },
                                           DisplayCase { ValueDisplayFormat::Percent, 100.0f, "100 %" },
                                           DisplayCase { ValueDisplayFormat::Percent, 99.5f, "100 %" },
                                           DisplayCase { ValueDisplayFormat::Percent, 0.0f, "0 %" },
                                           DisplayCase { ValueDisplayFormat::Percent, nan, "0 %" },
                                           DisplayCase { static_cast<ValueDisplayFormat>(7), 1.234f, "1.23" },
                                           DisplayCase { static_cast<ValueDisplayFormat>(7), nan, "0.00" }));

struct ParseCase
{
    ValueDisplayFormat format;
    float minValue;
    float maxValue;
    const char* text;
    bool accepted;
    // Ignored when accepted is false; the test then expects the output variable to be unchanged.
    float result;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << formatName(c.format) << " \"" << c.text << "\" ";
    if (c.accepted)
        *os << "as " << c.result;
    else
        *os << "refused";
}

class ParsedText : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParsedText, ParsesAsShown)
{
    const auto& c = GetParam();
    // Lies outside the ranges used in the table, so a refused parse that still writes its output
    // is caught, even if it writes 0 or a clamped limit.
    constexpr float untouched = -1234.5f;
    float result = untouched;

    EXPECT_EQ(Formatting::tryParseValue(c.format, c.text, c.minValue, c.maxValue, result), c.accepted)
        << "text '" << c.text << "'";
    EXPECT_FLOAT_EQ(result, c.accepted ? c.result : untouched) << "text '" << c.text << "'";
}

// These helpers fix the range per format, which is what the clamping cases rely on: decibels -24
// to 12, percent 0 to 200, pan -100 to 100.
ParseCase db(const char* text, float result) { return { ValueDisplayFormat::Decibels, -24, 12, text, true, result }; }
ParseCase dbRefused(const char* text) { return { ValueDisplayFormat::Decibels, -24, 12, text, false, 0 }; }
ParseCase percent(const char* text, float result)
{
    return { ValueDisplayFormat::Percent, 0, 200, text, true, result };
}
ParseCase pan(const char* text, float result) { return { ValueDisplayFormat::Pan, -100, 100, text, true, result }; }
ParseCase panRefused(const char* text) { return { ValueDisplayFormat::Pan, -100, 100, text, false, 0 }; }

// Numbers out of range are clamped, not refused: "100" gives 12 dB. "1e39" fits a double but not a
// float and still clamps to 12, whereas "1e400" overflows the double and is refused, as are typed
// "inf" and "nan". For pan, the letter decides the side and a minus sign beside it is dropped, so
// "R -30" is 30 and "L -30" is -30. An unknown format refuses even "0.5", which is inside its
// range.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsedText,
    ::testing::Values(db("  -3.5 dB  ", -3.5f), db("12dB", 12.0f), db("3 DB", 3.0f), db("+6", 6.0f), db("100", 12.0f),
                      db("-40", -24.0f), db("1e39", 12.0f), db("-1e39", -24.0f), dbRefused("dB"), dbRefused(""),
                      dbRefused("   "), dbRefused("abc"), dbRefused("3 dBx"), dbRefused("inf"), dbRefused("nan"),
                      dbRefused("1e400"), dbRefused("3,5"), percent("50%", 50.0f), percent("50 %", 50.0f),
                      percent("250", 200.0f), ParseCase { ValueDisplayFormat::Percent, 0, 200, "%", false, 0 },
                      pan("c", 0.0f), pan("Center", 0.0f), pan("centre", 0.0f), pan("L20", -20.0f), pan("l 20", -20.0f),
                      pan("20L", -20.0f), pan("20 l", -20.0f), pan("R30", 30.0f), pan("30r", 30.0f),
                      pan("R -30", 30.0f), pan("L -30", -30.0f), pan("-45", -45.0f), pan("L 150", -100.0f),
                      pan("250", 100.0f), panRefused("L"), panRefused("LR"), panRefused("LEFT 20"), panRefused("C 20"),
                      ParseCase { static_cast<ValueDisplayFormat>(7), 0, 1, "0.5", false, 0 }));

TEST(StrictFloat, AcceptsOnlyWholeFiniteNumbers)
{
    float value = 7.0f;
    EXPECT_TRUE(Formatting::tryParseStrictFloat(" 0.25 ", value));
    EXPECT_FLOAT_EQ(value, 0.25f);

    // Reset after the successful parse so that each refusal below can be shown to leave the value
    // alone.
    value = 7.0f;
    for (const char* refused : { "", " ", "1.5x", "x1", "nan", "inf", "-inf", "1e999", "0x" })
    {
        EXPECT_FALSE(Formatting::tryParseStrictFloat(refused, value)) << refused;
        EXPECT_EQ(value, 7.0f);
    }

    // A finite double beyond the float range becomes an infinity for the caller's clamp.
    EXPECT_TRUE(Formatting::tryParseStrictFloat("1e39", value));
    EXPECT_TRUE(std::isinf(value));
}

TEST(StrictFloat, IgnoresTheHostLocale)
{
    // A null locale name queries the current setting without changing it.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because later setlocale calls may overwrite the buffer behind the
    // returned pointer.
    const std::string saved = previous != nullptr ? previous : "C";

    // A comma-decimal locale must not change what a dot means, nor make a comma acceptable.
    const char* const commaLocales[] { "de_DE.UTF-8", "fr_FR.UTF-8", "German_Germany.1252" };
    // The search has a side effect: a failed setlocale changes nothing, and any_of stops at the
    // first success, which leaves that locale active for the checks below.
    const bool commaLocaleSet = std::any_of(std::begin(commaLocales), std::end(commaLocales), [](const char* name) {
        return std::setlocale(LC_NUMERIC, name) != nullptr;
    });
    // Skipping returns from the test here. No locale was changed in this case, so there is nothing
    // to restore.
    if (! commaLocaleSet)
        GTEST_SKIP() << "no comma-decimal locale installed";

    float value = 0.0f;
    // The checks from here on are non-fatal, so a failure still reaches the line that restores the
    // locale.
    EXPECT_TRUE(Formatting::tryParseStrictFloat("2.5", value));
    EXPECT_FLOAT_EQ(value, 2.5f);
    EXPECT_FALSE(Formatting::tryParseStrictFloat("2,5", value));

    // The locale belongs to the whole process and would otherwise carry over into tests that run
    // later.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The parameters' own text functions, as a host calls them.
class ParameterTexts : public ::testing::Test
{
protected:
    UlmosAudioProcessor processor { juce::File() };

    // The id must exist in the parameter tree, because the lookup result is dereferenced directly.
    juce::RangedAudioParameter& parameter(const char* id) { return *processor.getParameterTree().getParameter(id); }

    // getValueForText returns a normalised 0 to 1 value, so it is converted back to compare in
    // real units: "L 20" on mid_pan comes out as -20.
    float valueForText(const char* id, const char* text)
    {
        auto& p = parameter(id);
        return p.convertFrom0to1(p.getValueForText(text));
    }
};

TEST_F(ParameterTexts, RefusedTextGivesTheTableFallback)
{
    EXPECT_FLOAT_EQ(valueForText("mid_gain", "abc"), 0.0f);
    EXPECT_FLOAT_EQ(valueForText("output_gain", "abc"), 0.0f);
    EXPECT_FLOAT_EQ(valueForText("side_pan", "LR"), 0.0f);
    // Width shows that the fallback is the parameter's default rather than a plain zero, which the
    // other three cases could not tell apart.
    EXPECT_FLOAT_EQ(valueForText("width", "abc"), 100.0f);
}

TEST_F(ParameterTexts, AcceptedTextIsClampedAndSnapped)
{
    EXPECT_FLOAT_EQ(valueForText("side_gain", "-3.5 dB"), -3.5f);
    EXPECT_FLOAT_EQ(valueForText("mid_gain", "100"), 12.0f);
    EXPECT_FLOAT_EQ(valueForText("mid_pan", "L 20"), -20.0f);
    EXPECT_FLOAT_EQ(valueForText("width", "50 %"), 50.0f);
}

// The second argument of getText is a maximum length. Limits of 2 and 0 would cut these texts
// short if they were honoured.
TEST_F(ParameterTexts, ValueTextsIgnoreTheHostsLengthLimit)
{
    auto& gain = parameter("mid_gain");
    EXPECT_EQ(gain.getText(gain.convertTo0to1(-6.0f), 2), juce::String("-6.00 dB"));
    EXPECT_EQ(parameter("mode").getText(parameter("mode").convertTo0to1(1.0f), 0), juce::String("ENCODE"));
}

TEST(ParameterTable, LayoutMatchesTheDescriptorTable)
{
    UlmosAudioProcessor processor { juce::File() };
    const auto& descriptors = UlmosAudioProcessor::getParameterDescriptors();
    const auto& again = UlmosAudioProcessor::getParameterDescriptors();
    // Compares addresses, so repeated calls must return one shared table and not a rebuilt copy.
    ASSERT_EQ(&descriptors, &again);

    // Spelled out by hand so that reordering the descriptors and the layout together still fails
    // the test.
    const juce::StringArray ids { "mode",     "mid_gain",  "side_gain", "mid_pan",     "side_pan",
                                  "mid_mute", "side_mute", "width",     "output_gain", "channel_swap",
                                  "flip_180", "side_180",  "bypass" };
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(descriptors.size(), 13u);
    // Both sizes are fatal checks because the loop indexes the two containers up to 12.
    ASSERT_EQ(parameters.size(), 13);

    for (int i = 0; i < 13; ++i)
    {
        const auto& d = descriptors[(size_t) i];
        // The processor hands out base-class pointers; the id, range and conversion calls below
        // need the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(d.id, ids[i]);
        EXPECT_EQ(p->getParameterID(), ids[i]) << "table order";
        // getDefaultValue is normalised while the descriptor holds real units, so it is converted
        // before comparing.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), d.defaultValue) << ids[i];
        EXPECT_FLOAT_EQ(p->getNormalisableRange().start, d.minValue) << ids[i];
        EXPECT_FLOAT_EQ(p->getNormalisableRange().end, d.maxValue) << ids[i];
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getVersionHint(), 1);
    }
}

// On a straight -24 to 12 scale, 0 dB would sit at 24/36, about 0.667. Raising that proportion to
// a skew of about 1.71 moves it to 0.5. The same power gives the other points: -12 dB is
// (12/36)^1.71, about 0.153, and 6 dB is (30/36)^1.71, about 0.732.
TEST(ParameterTable, GainSkewCentresZeroDecibels)
{
    UlmosAudioProcessor processor { juce::File() };
    auto& gain = *processor.getParameterTree().getParameter("mid_gain");

    EXPECT_NEAR(gain.convertTo0to1(0.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(gain.convertTo0to1(-12.0f), 0.153f, 1e-3f);
    EXPECT_NEAR(gain.convertTo0to1(-6.0f), 0.306f, 1e-3f);
    EXPECT_NEAR(gain.convertTo0to1(6.0f), 0.732f, 1e-3f);
    // The range snaps to 0.1 dB steps from its start.
    EXPECT_FLOAT_EQ(gain.convertFrom0to1(gain.convertTo0to1(3.04f)), 3.0f);
}
} // namespace
