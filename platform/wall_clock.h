#pragma once
// The one wall clock of the program: seconds since 1970 (UTC), fractional.

double UnixNow();
