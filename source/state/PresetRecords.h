#pragma once

#include "processor/SessionTypes.h"

#include <atomic>

namespace Dorveko
{
/** Where the active parameter state came from. */
enum class PresetSource : int
{
    Default = 0,
    Factory = 1,
    User = 2,
    Imported = 3,
    Unrecognized = 4
};

/** A bool that is read and written atomically but copies like a value, so a
    record holding it stays a plain copyable value. */
class CopyableAtomicBool
{
public:
    CopyableAtomicBool(bool initial = false) noexcept : value(initial) {}
    CopyableAtomicBool(const CopyableAtomicBool& other) noexcept : value(other.load()) {}

    CopyableAtomicBool& operator=(const CopyableAtomicBool& other) noexcept
    {
        store(other.load());
        return *this;
    }

    CopyableAtomicBool& operator=(bool newValue) noexcept
    {
        store(newValue);
        return *this;
    }

    operator bool() const noexcept { return load(); }

    bool load() const noexcept { return value.load(); }
    void store(bool newValue) noexcept { value.store(newValue); }
    bool exchange(bool newValue) noexcept { return value.exchange(newValue); }

private:
    std::atomic<bool> value;
};

/** The identity of the active preset. */
struct PresetMetadata
{
    juce::String name;
    PresetSource source = PresetSource::Default;
    CopyableAtomicBool dirty { false };

    juce::String getDisplayName() const;
};

/** One complete preset. */
struct PresetDefinition
{
    int formatVersion = 1;
    juce::String name;
    juce::String author { "DORVEKO STUDIO" };
    juce::String description;
    PresetSource source = PresetSource::User;
    ParameterSnapshot snapshot;
};

/** The outcome of a preset operation: on failure, a message for the user. */
struct PresetOperationResult
{
    bool succeeded = false;
    juce::String message;
    juce::File file;

    static PresetOperationResult success(const juce::File& file);
    static PresetOperationResult failure(const juce::String& message, const juce::File& file);
};

} // namespace Dorveko
