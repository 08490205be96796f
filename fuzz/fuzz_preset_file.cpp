// Arbitrary bytes as a preset file. Reading must never crash; a refusal names
// the file, says why and leaves the result alone; an accepted preset holds one
// finite, in-range value per parameter and survives being written and read again.
#include "FuzzSupport.h"

#include "state/PresetManager.h"

#include <cstddef>
#include <cstdint>

namespace
{
using namespace UlmosFuzz;
using Dorveko::PresetDefinition;
using Dorveko::PresetManager;

// Passes each input to PresetManager through a file in the scratch folder and aborts when a
// promised property does not hold. A refused input must leave the result as it was; an accepted
// one is written to a second file, read again and compared with the first reading. One Reader
// serves all inputs, so both files are overwritten from run to run.
struct Reader
{
    Reader()
        : presets(parameters.tree, descriptors(), "DORVEKO STUDIO", "ULMOS", ".ulmospreset",
                  Environment::get().folder().getChildFile("Presets"))
    {
    }

    // Must stay above presets: members are built in the order of declaration, and the manager's
    // constructor is given this tree.
    ParameterOnlyTree parameters;
    PresetManager presets;
    juce::File input = Environment::get().folder().getChildFile("input.ulmospreset");
    juce::File rewritten = Environment::get().folder().getChildFile("rewritten.ulmospreset");
};

Reader& reader()
{
    static Reader instance;
    return instance;
}

void checkSamePreset(const PresetDefinition& expected, const PresetDefinition& actual)
{
    check(actual.name == expected.name, "rewritten name", actual.name);
    check(actual.author == expected.author, "rewritten author", actual.author);
    check(actual.description == expected.description, "rewritten description", actual.description);
    // Exact equality without a tolerance, so a value that loses even its last digit on the way
    // through the file fails.
    for (size_t i = 0; i < expected.snapshot.values.size(); ++i)
        check(actual.snapshot.values[i].value == expected.snapshot.values[i].value, "rewritten value",
              actual.snapshot.values[i].id);
}
} // namespace

// libFuzzer calls this once before the first input, so the setup is not part of a run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    reader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& r = reader();
    check(r.input.replaceWithData(data, size), "cannot write the input file");

    PresetDefinition parsed;
    // A marker: together with the still empty snapshot it shows whether a refusal touched the
    // result.
    parsed.name = "untouched";
    const auto result = r.presets.validateAndParsePresetFile(r.input, parsed);
    check(result.file == r.input, "result names another file", result.file.getFullPathName());

    if (! result.succeeded)
    {
        check(result.message.isNotEmpty(), "refusal without a message");
        check(parsed.name == "untouched" && parsed.snapshot.values.empty(), "a refusal wrote the result");
        return 0;
    }

    check(result.message.isEmpty(), "success with a message", result.message);
    check(parsed.formatVersion == 1, "format version");
    check(parsed.source == Dorveko::PresetSource::User, "source");
    checkCompleteSnapshot(parsed.snapshot, "parsed preset");

    // Only a preset that passed the checks above is written, so a failure from here on lies in
    // writing or rereading, not in the input.
    const auto written = r.presets.writePresetFileAtomic(r.rewritten, parsed, true);
    check(written.succeeded, "cannot write the parsed preset", written.message);

    PresetDefinition reread;
    const auto again = r.presets.validateAndParsePresetFile(r.rewritten, reread);
    check(again.succeeded, "the rewritten preset is refused", again.message);
    checkSamePreset(parsed, reread);
    return 0;
}
