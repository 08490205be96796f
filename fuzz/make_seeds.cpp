// Writes the seed corpora from the real code: state blocks as the processor
// writes them (and as older versions wrote them) and preset files as the
// preset manager writes them.
//   ulmos_fuzz_seeds <corpus folder>
#include "FuzzSupport.h"

#include "processor/XmlReader.h"
#include "state/PresetManager.h"

#include <cstdio>
#include <cstring>

namespace
{
using namespace UlmosFuzz;

// Applies the pairs in list order and touches no other parameter, so whatever the list leaves out
// keeps the value the processor already had.
void setAll(juce::AudioProcessor& processor, std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [id, value] : values)
        setParameter(processor, id, value);
}

// Leaves side_pan, both mutes, channel_swap, flip_180 and bypass out, so a fresh processor keeps
// its own values for them.
const std::initializer_list<std::pair<const char*, float>> changedValues {
    { "mode", 1.0f },    { "mid_gain", 3.5f },     { "side_gain", -6.0f }, { "mid_pan", 25.0f },
    { "width", 150.0f }, { "output_gain", -1.5f }, { "side_180", 1.0f },
};

// Names every parameter that changedValues names, so applying it after changedValues on the same
// processor leaves nothing behind from the first list.
const std::initializer_list<std::pair<const char*, float>> extremeValues {
    { "mode", 2.0f },         { "mid_gain", -24.0f },   { "side_gain", 12.0f }, { "mid_pan", -100.0f },
    { "side_pan", 100.0f },   { "mid_mute", 1.0f },     { "side_mute", 1.0f },  { "width", 0.0f },
    { "output_gain", 12.0f }, { "channel_swap", 1.0f }, { "flip_180", 1.0f },   { "side_180", 1.0f },
    { "bypass", 1.0f },
};

void write(const juce::File& file, const juce::MemoryBlock& block)
{
    check(file.replaceWithData(block.getData(), block.getSize()), "cannot write", file.getFullPathName());
    std::printf("%s (%d bytes)\n", file.getFullPathName().toRawUTF8(), static_cast<int>(block.getSize()));
}

// The bytes must be marked as UTF-8 here, because the plain const char* constructor of
// juce::String expects ASCII.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

// The framework's state wrapper around any text (bytes of a juce::String taken as they are).
juce::MemoryBlock wrapText(const juce::String& text)
{
    // The length is counted in UTF-8 bytes, not characters: an e with an acute accent counts as 2.
    // The size field below depends on this.
    const auto* bytes = text.toRawUTF8();
    const auto size = std::strlen(bytes);
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(Dorveko::XmlReader::stateBlockMagic);
    // The size field leaves out the terminating zero written after the text. A text of 100 bytes
    // gives a block of 4 + 4 + 100 + 1 = 109 bytes.
    out.writeInt(static_cast<int>(size));
    out.write(bytes, size);
    out.writeByte(0);
    // The stream grows the block ahead of what is written, and flushing trims it to the real
    // length. The stream is still alive at the return, so without this the block could carry spare
    // bytes at its end.
    out.flush();
    return block;
}

void writeStateSeeds(const juce::File& folder)
{
    const juce::File presets = Environment::get().folder().getChildFile("Presets");
    {
        UlmosAudioProcessor processor(presets);
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        write(folder.getChildFile("default.state"), block);
    }
    {
        // A second processor is built so that this seed differs from the default one only through
        // changedValues.
        UlmosAudioProcessor processor(presets);
        setAll(processor, changedValues);
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        write(folder.getChildFile("changed.state"), block);
    }

    // A session with the link on and a modified user preset.
    ParameterOnlyTree parameters;
    setAll(parameters.processor, extremeValues);
    // The same tree and metadata serve the remaining seeds in this function. Only presetName is
    // replaced later, so link, source and dirty flag stay set in the session seeds that follow.
    Dorveko::SessionMetadata metadata;
    metadata.linkActive = true;
    metadata.presetName = "Wide Mix";
    metadata.presetSource = Dorveko::PresetSource::User;
    metadata.presetDirty = true;
    if (auto xml = Dorveko::StateSerialization::buildSessionValueTree(parameters.tree, descriptors(), metadata)
                       .createXml())
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
        write(folder.getChildFile("linked-user-preset.state"), block);
    }

    // Text beyond ASCII, as the writer escapes it, and the same session as raw UTF-8.
    metadata.presetName = utf8("Gr\xc3\xbc\xc3\x9f"
                               "e \xe2\x82\xac \xf0\x9f\x8e\xb5 <&>");
    if (auto xml = Dorveko::StateSerialization::buildSessionValueTree(parameters.tree, descriptors(), metadata)
                       .createXml())
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
        write(folder.getChildFile("non-ascii-name.state"), block);

        // Without the XML header the text starts at the root element, so a document type can be
        // put in front of it. An XML declaration would have to come first in the file.
        const auto text = xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
        // Puts a two-byte and a three-byte UTF-8 character right after the opening quote. The rest
        // of the name stays as toString wrote it, so raw and escaped characters meet in one
        // attribute.
        write(folder.getChildFile("raw-utf8-name.state"),
              wrapText(text.replace("presetName=\"", utf8("presetName=\"\xc3\xa9\xe2\x82\xac "))));

        // A document type with entities: the reader refuses every one.
        write(folder.getChildFile("doctype.state"), wrapText("<!DOCTYPE x [<!ENTITY a \"&b;\"><!ENTITY n \"ab;&c\">]>"
                                                             + text.replace("presetName=\"", "presetName=\"&a;&n;")));
    }

    // The older form: the parameter tree's own state.
    if (auto xml = parameters.tree.copyState().createXml())
    {
        // This tree holds no session metadata, but it still carries extremeValues from above.
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
        write(folder.getChildFile("bare-parameters.state"), block);
    }
}

void writePresetSeeds(const juce::File& folder)
{
    ParameterOnlyTree parameters;
    Dorveko::PresetManager presets(parameters.tree, descriptors(), "DORVEKO STUDIO", "ULMOS", ".ulmospreset",
                                   Environment::get().folder().getChildFile("Presets"));

    // The snapshot is taken from the live tree at the moment of the call, so each setAll must come
    // before the writePreset that should record its values.
    const auto writePreset = [&](const char* fileName, const juce::String& name, const juce::String& description) {
        Dorveko::PresetDefinition definition;
        definition.name = name;
        definition.description = description;
        definition.snapshot = Dorveko::StateSerialization::captureLiveSnapshot(parameters.tree, descriptors());
        const auto file = folder.getChildFile(fileName);
        const auto result = presets.writePresetFileAtomic(file, definition, true);
        check(result.succeeded, "cannot write", result.message);
        std::printf("%s (%d bytes)\n", file.getFullPathName().toRawUTF8(), static_cast<int>(file.getSize()));
    };

    writePreset("default.ulmospreset", "Default", "");
    setAll(parameters.processor, changedValues);
    writePreset("changed.ulmospreset", "Wide Mix", "Wider sides, a touch of output trim");
    setAll(parameters.processor, extremeValues);
    writePreset("range-ends.ulmospreset", "Range Ends", "Every parameter at one end of its range");
    // The parameters still hold extremeValues here; only the texts differ from the preset before.
    // The first literal is split because a hex escape takes every hex digit after it and would
    // swallow the letter e.
    writePreset("non-ascii.ulmospreset",
                utf8("Gr\xc3\xbc\xc3\x9f"
                     "e \xe2\x82\xac"),
                utf8("\xf0\x9f\x8e\xb5 Caf\xc3\xa9 <&> \"quoted\""));

    // The same file with raw UTF-8 text and with a document type declaration in front.
    const auto written = folder.getChildFile("non-ascii.ulmospreset").loadFileAsString();
    const auto writeText = [&folder](const char* fileName, const juce::String& text) {
        const auto file = folder.getChildFile(fileName);
        check(file.replaceWithText(text), "cannot write", file.getFullPathName());
        std::printf("%s (%d bytes)\n", file.getFullPathName().toRawUTF8(), static_cast<int>(file.getSize()));
    };
    writeText("raw-utf8.ulmospreset", written.replace("author=\"", utf8("author=\"\xc3\xa9\xe2\x82\xac ")));
    // The declaration goes in front of the root element, and the closing tag is not matched
    // because of its slash. Entity a expands to a reference to b, which this document type does
    // not declare. The replacements depend on the spelling the preset writer uses: where the
    // pattern is absent, replace returns the text as it was.
    writeText("doctype.ulmospreset",
              written.replace("<ULMOSPreset", "<!DOCTYPE x [<!ENTITY a \"&b;\"><!ENTITY % p \"x\">]>\n<ULMOSPreset")
                  .replace("author=\"", "author=\"&a;"));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    Environment::get();
    // A relative argument is resolved against the working directory and an absolute path is taken
    // as it is. With "corpus" the state seeds land in corpus/fuzz_set_state_information below the
    // working directory.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const auto stateFolder = root.getChildFile("fuzz_set_state_information");
    const auto presetFolder = root.getChildFile("fuzz_preset_file");
    // createDirectory also makes missing parents and succeeds when the folder exists, so the
    // program can run again over the same corpus. If the first folder fails, the second is not
    // tried.
    check(stateFolder.createDirectory().wasOk() && presetFolder.createDirectory().wasOk(), "cannot create",
          root.getFullPathName());

    writeStateSeeds(stateFolder);
    writePresetSeeds(presetFolder);
    return 0;
}
