#pragma once
// The calendar drop-down of the interface: edits a caller's date record.
#include <ctime>
#include <span>
#include <string>

// Draws the field (and `label` before it unless it begins with "##"); true
// when this frame changed `date` through the month list, the year field, an
// arrow, the today button or a day. Arrows and days leave 00:00:00 and
// tm_isdst -1; today is the local date and time. Years stay in 1900..3000;
// a typed year changes the date once it has four digits (a year half typed
// changes nothing). The day is clamped to the month's length on every change.
bool DatePicker(const char* label, std::tm& date);

// A combo over `items`; true (with `index` set) when one was clicked.
bool StringListCombo(const char* label, std::span<const char* const> items, int& index);

// ISO weekday (1 Monday .. 7 Sunday) of a Gregorian date; month 1..12.
int WeekdayOfDate(int day, int month, int year);

// Days of month 1..12 of `year`; throws std::out_of_range for another month.
int MonthLength(int month, int year);

// "7 March 2025".
std::string DatePreviewText(const std::tm& date);
