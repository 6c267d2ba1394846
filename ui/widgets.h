#pragma once
// Small widgets shared by the pages.

// A filled dot of radius 0.28 x the font size at the cursor, centred on the
// line: green when on, grey when off; then an item of twice the radius by one
// font size.
void StatusDot(bool on);
