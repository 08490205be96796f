# Compile definitions every build of the system on Debian's JUCE needs: no
# web browser or curl (their gtk/curl headers are not used), no VST2 headers,
# no codecs that Debian's JUCE would take from the system without linking
# them, and no splash screen (allowed under the GPL).
set(ULMOS_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
