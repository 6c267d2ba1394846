#pragma once
// Stream URLs carry credentials ("rtsp://user:password@host/"); the password
// never reaches a log, the screen or a copied configuration file.
#include <string>

// The text with the password of every "scheme://user:password@" in it
// replaced by "***" (a lone URL, a log line or a whole file); any other text
// unchanged.
std::string RedactStreamUrl(const std::string& text);
