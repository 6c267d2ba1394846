/*
 * Reads text back out of ImGui's vertex buffers. ReadDrawnText finds glyph quads by the texture
 * coordinates of their corners, works out pen position and scale from each quad, and joins
 * neighbours of the same line, colour and size into a TextRun. The glyph lookup table is kept
 * between calls and shared by them. In a run, text, boxes and clips grow together, so one index
 * serves all three, which Bounds and Unclipped rely on.
 */
#include "tests/ui/harness/drawn_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace {

using UvKey = std::pair<float, float>;

// Visible glyphs of one font, keyed by the top left corner of their atlas rectangle. The pointers
// lead into the font's own glyph array and do not own anything.
struct GlyphMap {
    const ImFont* font = nullptr;
    const ImFontAtlas* atlas = nullptr;
    std::map<UvKey, const ImFontGlyph*> by_uv;
};

// Rebuilt when the font or its atlas is a different object from last time. The reference returned
// is to the one static table, so a call with another font changes what it holds.
const GlyphMap& Glyphs(const ImFont* font) {
    static GlyphMap map;
    if (map.font != font || map.atlas != font->ContainerAtlas) {
        map.font = font;
        map.atlas = font->ContainerAtlas;
        map.by_uv.clear();
        // Invisible glyphs such as the space produce no quad, so they could never be met in a
        // vertex buffer.
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) map.by_uv.emplace(UvKey(g.U0, g.V0), &g);
    }
    return map;
}

// Exact comparison works because ImGui copies a glyph's coordinates unchanged into its vertices. A
// quad with trimmed coordinates does not match and is passed over.
bool SameUv(const ImVec2& uv, float u, float v) {
    return uv.x == u && uv.y == v;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Four bytes for the longest UTF-8 sequence and one for the terminator.
    char buffer[5];
    out += ImTextCharToUtf8(buffer, static_cast<unsigned>(c));
}

}  // namespace

std::string TextRun::Utf8() const {
    std::string out;
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

// `first` must be a valid index, even when `count` is 0, as its box starts the union. A range
// running past the end is cut short.
ImRect TextRun::Bounds(size_t first, size_t count) const {
    ImRect r = boxes[first];
    for (size_t i = first + 1; i < first + count && i < boxes.size(); ++i) r.Add(boxes[i]);
    return r;
}

bool TextRun::Unclipped(size_t first, size_t count) const {
    // Half a pixel of slack: glyph quads may reach just past a rounded edge.
    for (size_t i = first; i < first + count && i < boxes.size() && i < clips.size(); ++i) {
        const ImRect& b = boxes[i];
        const ImRect& c = clips[i];
        if (b.Min.x < c.Min.x - 0.5f || b.Min.y < c.Min.y - 0.5f || b.Max.x > c.Max.x + 0.5f ||
            b.Max.y > c.Max.y + 0.5f)
            return false;
    }
    return true;
}

std::u32string Utf32(const std::string& utf8) {
    std::u32string out;
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        // Ends the text at whatever the decoder cannot advance over, keeping what came before.
        if (n <= 0) break;
        p += n;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::vector<TextRun> ReadDrawnText(const ImDrawData* data, const ImFont* font) {
    std::vector<TextRun> runs;
    if (!data || !font) return runs;
    const GlyphMap& glyphs = Glyphs(font);
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    // Spaces leave no vertices, so their width is needed to tell how many fit a gap; a font
    // without one gets an estimate.
    const float space_advance = space ? space->AdvanceX : font->FontSize * 0.3f;

    for (int l = 0; l < data->CmdListsCount; ++l) {
        const auto& v = data->CmdLists[l]->VtxBuffer;
        // The clip rectangle of each vertex, from the command that draws it.
        std::vector<ImRect> vertex_clip(static_cast<size_t>(v.Size));
        const ImDrawList& draw_list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : draw_list.CmdBuffer) {
            // A callback command draws no triangles of its own, so it gives no vertex a clip
            // rectangle.
            if (cmd.UserCallback) continue;
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                // Indices count from the command's VtxOffset, not from the start of the buffer;
                // leaving it out would give clips to the wrong vertices in large lists.
                const size_t vertex = cmd.VtxOffset + draw_list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)];
                if (vertex < vertex_clip.size())
                    vertex_clip[vertex] = ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            }
        }
        // Starts afresh for each list, so a run never spans two. It points into `runs`, whose
        // growth can move the elements, and is therefore set again after every push_back.
        TextRun* run = nullptr;
        float next_pen = 0;  // where the pen stood after the last glyph
        float baseline = 0;  // top of the line box of the last glyph
        float scale = 1;
        // Moves on by one vertex over other shapes, and by four after a recognised glyph: the 3
        // added at the end plus this increment.
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto found = glyphs.by_uv.find(UvKey(v[i].uv.x, v[i].uv.y));
            if (found == glyphs.by_uv.end()) continue;
            const ImFontGlyph& g = *found->second;
            if (!SameUv(v[i + 1].uv, g.U1, g.V0) || !SameUv(v[i + 2].uv, g.U1, g.V1)) continue;
            const ImVec2 p0 = v[i].pos;
            const ImVec2 p2 = v[i + 2].pos;
            const float glyph_h = g.Y1 - g.Y0;
            // Drawn height over the glyph's own height: a 12 pixel glyph drawn 24 high gives 2.
            // Flat glyphs count as unscaled.
            const float s = glyph_h > 0 ? (p2.y - p0.y) / glyph_h : 1.0f;
            // Takes the glyph's offsets off again, so that letters of different shape and height,
            // such as "a" and "g", yield the same line top and comparable pens.
            const float pen = p0.x - g.X0 * s;
            const float line_top = p0.y - g.Y0 * s;
            const float gap = pen - next_pen;
            // A gap of 2.6 spaces or more starts a new run, which keeps separate labels or columns
            // on one line apart. The small tolerances absorb rounding of positions.
            const bool same_line = run && std::fabs(line_top - baseline) < 0.5f && std::fabs(s - scale) < 0.01f &&
                                   v[i].col == run->colour && gap > -0.5f && gap < 2.6f * space_advance * s;
            if (!same_line) {
                runs.push_back({});
                run = &runs.back();
                run->colour = v[i].col;
                run->list = l;
            } else if (gap > 0.5f) {
                // With a 4 pixel space at scale 1, a gap of 8 becomes two spaces of 4. A gap of 1
                // rounds to zero and is raised to one, which also keeps the division below from
                // dividing by zero.
                const int spaces = std::max(1, static_cast<int>(std::lround(gap / (space_advance * s))));
                const float w = gap / spaces;
                for (int k = 0; k < spaces; ++k) {
                    run->text.push_back(U' ');
                    run->boxes.emplace_back(next_pen + k * w, p0.y, next_pen + (k + 1) * w, p2.y);
                    run->clips.push_back(vertex_clip[static_cast<size_t>(i)]);
                }
            }
            run->text.push_back(static_cast<char32_t>(g.Codepoint));
            run->boxes.emplace_back(p0, p2);
            run->clips.push_back(vertex_clip[static_cast<size_t>(i)]);
            next_pen = pen + g.AdvanceX * s;
            baseline = line_top;
            scale = s;
            i += 3;
        }
    }
    return runs;
}
