#pragma once
// Drawing on the report picture: blended pixels, lines, triangles, rings and
// squares. Nothing is drawn outside the canvas or from values that are not
// finite.
#include <cstdint>

#include "report/report_point.h"
#include "imaging/image.h"

// The decoded event image, Bgr24, drawn on in place.
struct ReportCanvas {
    Image image;
};

struct ReportColor {
    std::uint8_t b = 0;
    std::uint8_t g = 0;
    std::uint8_t r = 0;
};

// Inclusive pixel range covered by a rectangle.
struct PixelSpan {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = -1;
    std::int64_t y1 = -1;
};

void BlendPixel(ReportCanvas& canvas, std::int64_t x, std::int64_t y, ReportColor c, std::uint8_t alpha);
bool PixelRange(const ReportCanvas& canvas, double xmin, double ymin, double xmax, double ymax, PixelSpan& span);
// Liang-Barsky against [0, width - 1] x [0, height - 1].
bool ClipSegment(double width, double height, ReportPoint& p0, ReportPoint& p1);

void DrawLine(ReportCanvas& canvas, ReportPoint p0, ReportPoint p1, ReportColor c, std::uint8_t alpha);
void DrawThickLine(ReportCanvas& canvas, ReportPoint p0, ReportPoint p1, float width, ReportColor c,
                   std::uint8_t alpha);
void FillTriangle(ReportCanvas& canvas, ReportPoint a, ReportPoint b, ReportPoint c, ReportColor color,
                  std::uint8_t alpha);
void DrawRing(ReportCanvas& canvas, ReportPoint centre, float radius, float width, ReportColor c, std::uint8_t alpha);
void FillSquare(ReportCanvas& canvas, ReportPoint centre, float half_size, ReportColor c, std::uint8_t alpha);
void DrawSquareOutline(ReportCanvas& canvas, ReportPoint centre, float half_size, float width, ReportColor c,
                       std::uint8_t alpha);
