/*
 * Brings a camera's newest frame to the screen: it is converted to RGB in a kept buffer, uploaded
 * to a texture, and the buffer is then swapped into the shared PreviewImage. Drawing works from
 * the texture alone, so an interface frame without a new camera frame repeats the last picture. A
 * weak pointer remembers whose picture the texture holds, which decides what may be shown while a
 * camera is stalled.
 */
#include "ui/pages/live/live_preview.h"

#include <imgui.h>

#include <algorithm>
#include <utility>
#include <mutex>

#include "app/one_shot_capture.h"
#include "imaging/convert.h"
#include "ui/imgui_compat.h"
#include "ui/texture_upload.h"
#include "ui/translation.h"

namespace {

// White leaves the colours as they are; alpha 90 of 255 draws the picture at about 35 % opacity.
constexpr ImU32 kStalledTint = IM_COL32(255, 255, 255, 90);
constexpr ImU32 kNoFrameText = IM_COL32(226, 232, 240, 255);

bool SameCamera(const std::weak_ptr<const Cam>& shown, const Cam* camera) {
    // Locking first means a destroyed camera matches nothing, even when a new one happens to sit
    // at the same address.
    const std::shared_ptr<const Cam> owner = shown.lock();
    return owner && owner.get() == camera;
}

void DrawNoFrameText(ImVec2 origin, ImVec2 area) {
    const char* text = Tr("No frame available");
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Centred: text 100 wide in an area 300 wide starts 100 from the left. The lower bound of 0
    // keeps text larger than the area from starting outside it.
    const ImVec2 at(origin.x + std::max(0.0f, (area.x - size.x) / 2), origin.y + std::max(0.0f, (area.y - size.y) / 2));
    ImGui::GetWindowDrawList()->AddText(at, kNoFrameText, text);
}

}  // namespace

void PublishPreviewImage(Image& rgb, int32_t camera_id) {
    // Picture and camera id change under one lock, so a reader holding it cannot pair a picture
    // with another camera's id.
    std::lock_guard<std::mutex> lock(UiDataMutex);
    std::swap(PreviewImage, rgb);
    PreviewImageCameraId = camera_id;
}

bool ShowPreviewFrame(LivePreview& preview, FrameBundle& frame, float avail_width, float avail_height,
                      int32_t camera_id) {
    // A gray frame goes to the texture's pixels in one pass, without a colour
    // view made in the bundle first.
    const bool gray = frame.format == FrameFormat::GRAY8 && !frame.HasBgr();
    const Image& src = gray ? frame.Gray() : frame.Bgr();
    if (!src.data || src.width == 0 || src.height == 0 || src.format != (gray ? ImageFormatGray8 : ImageFormatBgr24))
        return false;
    // After the swap at the end of the previous call this is an older published image, perhaps
    // empty or of another size, so it is checked again for each frame and replaced unless it fits.
    if (preview.rgb.width != src.width || preview.rgb.height != src.height || !preview.rgb.data || !preview.rgb.owner ||
        preview.rgb.format != ImageFormatRgb24)
        preview.rgb = Image(src.width, src.height, ImageFormatRgb24);
    if (!preview.rgb.data) return false;
    const size_t src_stride = static_cast<size_t>(src.stride), rgb_stride = static_cast<size_t>(preview.rgb.stride);
    if (gray)
        GrayToBgr(src.data, src_stride, src.width, src.height, preview.rgb.data, rgb_stride);  // R = G = B
    else
        BgrToRgb(src.data, src_stride, src.width, src.height, preview.rgb.data, rgb_stride);
    const int w = static_cast<int>(src.width);
    const int h = static_cast<int>(src.height);
    // The upload has to come before the publish below, which swaps these pixels out of the buffer.
    UploadTexture(&preview.texture, preview.rgb.data, w, h, static_cast<int>(preview.rgb.stride));
    // The proportional height, cut to the area; the width always fills it.
    preview.displayHeight = std::min(static_cast<float>(h) * avail_width / static_cast<float>(w), avail_height);
    PublishPreviewImage(preview.rgb, camera_id);
    ++preview.frames;
    return true;
}

void DrawLivePreview(LivePreview& preview, const std::shared_ptr<CamPlugin>& camera, bool stalled) {
    // Takes back the item spacing ImGui adds after the toolbar, so the picture sits directly under
    // it.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    const ImVec2 area = ImGui::GetContentRegionAvail();
    if (imgui_compat::BeginChild("##cam_preview", area, false, 0)) {
        if (std::shared_ptr<FrameBundle> frame = camera->TakePreview()) {
            // The owner changes only when the frame was really shown; after an unusable frame the
            // texture still belongs to the earlier camera.
            if (ShowPreviewFrame(preview, *frame, area.x, area.y, camera->Config().id)) preview.shown = camera;
        }
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const bool own = SameCamera(preview.shown, camera.get());
        // A camera that is not stalled may show the previous camera's picture until its own first
        // frame; a stalled one needs a picture of its own.
        if (preview.texture != 0 && preview.displayHeight > 0 && (!stalled || own)) {
            const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(preview.texture));
            // The whole texture fills this rectangle. For a 1920x1080 frame in an area 960 wide,
            // the proportional height is 540; an area only 400 high limits it to 400.
            ImGui::GetWindowDrawList()->AddImage(id, origin,
                                                 ImVec2(origin.x + area.x, origin.y + preview.displayHeight),
                                                 ImVec2(0, 0), ImVec2(1, 1), stalled ? kStalledTint : IM_COL32_WHITE);
        }
        // The text is centred on the camera's own dimmed picture, or on the whole area when there
        // is none.
        if (stalled) DrawNoFrameText(origin, ImVec2(area.x, own ? preview.displayHeight : area.y));
    }
    // ImGui needs EndChild whatever BeginChild returned.
    ImGui::EndChild();
}
