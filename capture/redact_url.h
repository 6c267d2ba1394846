#pragma once
// Stream URLs carry credentials ("rtsp://user:password@host/"); the password
// never reaches a log or the screen.
#include <string>

// The text with the password of a "scheme://user:password@" prefix replaced
// by "***"; any other text unchanged.
std::string RedactStreamUrl(const std::string& url);
