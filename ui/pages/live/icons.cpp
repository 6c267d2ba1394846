/*
 * Joins an icon, one blank and the translated text into a label.
 */
#include "ui/pages/live/icons.h"

#include "ui/translation.h"

std::string IconLabel(const char* icon, const char* text_key) {
    std::string label(icon);
    label += ' ';
    label += Tr(text_key);
    return label;
}
