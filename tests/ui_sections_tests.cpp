#include "ui/UlmosSections.h"
#include "ui/UlmosKnobLookAndFeel.h"
