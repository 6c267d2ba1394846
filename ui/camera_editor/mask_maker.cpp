#include "ui/camera_editor/mask_maker.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/camera_config_files.h"
#include "app/one_shot_capture.h"
#include "events/camera_name.h"
#include "imaging/codec.h"
#include "imaging/image_helpers.h"
#include "platform/replace_file.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/camera_editor/text_buffer.h"
#include "ui/file_dialog.h"
#include "ui/texture_upload.h"
#include "ui/translation.h"
#include "ui/window_fit.h"

namespace {

const std::vector<FileFilter>& PngFilter() {
    static const std::vector<FileFilter> filter{{"PNG Image", {"png"}}};
    return filter;
}

bool SameSize(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height;
}

void Fail(MaskMakerState& state, std::string text) {
    state.statusOk = false;
    state.statusText = std::move(text);
}

// A failed resize keeps the mask at its size.
void FitMaskToReference(MaskMakerState& state) {
    if (IsImageEmpty(state.mask) || IsImageEmpty(state.reference) || SameSize(state.mask, state.reference)) return;
    Image resized;
    if (ResizeImage(state.mask, ImageWidth(state.reference), ImageHeight(state.reference), resized))
        MoveImage(state.mask, resized);
}

bool CaptureReference(MaskMakerState& state, const CameraConfig& config) {
    Image frame;
    std::string error;
    if (!CaptureCameraImage(config, frame, &error)) {
        Fail(state, "capture failed: " + error);
        return false;
    }
    MoveImage(state.reference, frame);
    return true;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

void SetMaskPath(MaskMakerState& state, CameraConfig& config, char* maskBuffer, const std::string& path) {
    CopyToTextBuffer(maskBuffer, kCameraMaskBufferSize, path);
    config.mask = path;
    state.loadedMaskPath = path;
}

// Mouse position over the canvas, in mask pixels; paints while held.
void PaintFromMouse(MaskMakerState& state, const ImVec2& origin, float scale) {
    if (!ImGui::IsItemHovered() || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const int x = static_cast<int>((mouse.x - origin.x) / scale);
    const int y = static_cast<int>((mouse.y - origin.y) / scale);
    if (x < 0 || y < 0 || x >= ImageWidth(state.mask) || y >= ImageHeight(state.mask)) return;
    PaintMaskCircle(state.mask, x, y, state.brushRadius, state.paintBlack ? 0 : 255);
}

// The title bar and the six rows above the picture, the two below it.
constexpr float kRowsBesideCanvas = 9.0f;

void DrawCanvas(MaskMakerState& state) {
    Image& picture = state.canvasPicture;
    std::string error;
    if (!BuildMaskCanvasPicture(state, picture, &error)) {
        if (!error.empty()) Fail(state, error);
        return;
    }
    const float w = static_cast<float>(picture.width);
    const float h = static_cast<float>(picture.height);
    // The picture shrinks so that the whole window, with the rows above and
    // below it ("Save Mask...", "Close"), fits on the screen.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float margin = 2.0f * (ImGui::GetFontSize() + style.WindowPadding.x);
    const float rows = kRowsBesideCanvas * ImGui::GetFrameHeightWithSpacing() + 2.0f * style.WindowPadding.y;
    const float room_w = viewport->WorkSize.x - margin;
    const float room_h = viewport->WorkSize.y - margin - rows;
    float scale = 1.0f;
    if (w > 0 && h > 0 && room_w > 10.0f && room_h > 10.0f) scale = std::min({1.0f, room_w / w, room_h / h});
    const ImVec2 size(w * scale, h * scale);
    UploadTexture(&state.canvasTexture, picture.data, static_cast<int>(picture.width), static_cast<int>(picture.height),
                  static_cast<int>(picture.stride));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##mask_canvas", size);
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(state.canvasTexture)),
                                         origin, ImVec2(origin.x + size.x, origin.y + size.y));
    PaintFromMouse(state, origin, scale);
}

std::string DefaultMaskName(const CameraConfig& config) {
    return (config.name.empty() ? std::string("mask") : SanitizeCameraName(config.name) + "_mask") + ".png";
}

// Written beside the target and renamed over it, so a failed write keeps the
// old mask.
bool WriteMaskFile(const Image& mask, const std::string& path, std::string* error) {
    const std::vector<uint8_t> bytes =
        EncodeImage(mask.data, mask.stride, mask.width, mask.height, mask.format, ImageFilePng, 100);
    if (bytes.empty()) {
        if (error) *error = "image encoding failed";
        return false;
    }
    const platform::ReplaceFileResult written =
        platform::ReplaceFile(std::filesystem::u8path(path), bytes.data(), bytes.size(), platform::FileAccess::kShared);
    if (written.status == platform::ReplaceFileStatus::kReplaced) return true;
    if (error) *error = written.detail;
    return false;
}

}  // namespace

bool BuildMaskCanvasPicture(const MaskMakerState& state, Image& picture, std::string* error) {
    // (`picture` may be the state's own canvas picture.)
    if (state.showReference && !IsImageEmpty(state.reference))
        return OverlayMask(state.reference, state.mask, state.overlayAlpha, picture, error);
    return ConvertImage(state.mask, ImageFormatRgb24, picture, error);
}

void MakeMaskImages(MaskMakerState& state, const CameraConfig& config) {
    state.openRequest = true;
    state.statusText.clear();
    const std::string key = config.name + "|" + config.device;
    if (key != state.cameraKey) {
        state.cameraKey = key;
        state.mask.Release();
        state.reference.Release();
        state.loadedMaskPath.clear();
    }
    CaptureReference(state, config);
    if (!config.mask.empty() && config.mask != state.loadedMaskPath && FileExists(config.mask)) {
        Image loaded;
        std::string error;
        if (LoadImageFile(config.mask, ImageFormatGray8, loaded, &error)) {
            MoveImage(state.mask, loaded);
            state.loadedMaskPath = config.mask;
        } else {
            Fail(state, "load failed: " + error);
        }
    }
    if (IsImageEmpty(state.reference)) {
        int32_t w = 1280;
        int32_t h = 720;
        if (!IsImageEmpty(state.mask)) {
            w = ImageWidth(state.mask);
            h = ImageHeight(state.mask);
        } else if (config.width > 0 && config.height > 0) {
            w = config.width;
            h = config.height;
        }
        state.reference = MakeFilledImage(w, h, ImageFormatRgb24, 64, 64, 64);
    }
    if (IsImageEmpty(state.mask))
        state.mask =
            MakeFilledImage(ImageWidth(state.reference), ImageHeight(state.reference), ImageFormatGray8, 255, 255, 255);
    else
        FitMaskToReference(state);
}

void SaveMaskImage(MaskMakerState& state, CameraConfig& config, char* maskBuffer, std::string path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".png") != 0) path += ".png";
    std::string error;
    if (!IsImageEmpty(state.mask) && WriteMaskFile(state.mask, path, &error)) {
        SetMaskPath(state, config, maskBuffer, path);
        state.statusOk = true;
        state.statusText = "saved: " + path;
        return;
    }
    Fail(state, error.empty() ? std::string("save failed") : "save failed: " + error);
}

void DrawMaskMaker(MaskMakerState& state, char* maskBuffer, CameraConfig& config, bool fileDetectionLayout) {
    if (ImGui::Button(Tr("Open"))) {
        if (std::optional<std::string> path = OpenFileDialog(Tr("Mask"), PngFilter())) {
            CopyToTextBuffer(maskBuffer, kCameraMaskBufferSize, *path);
            config.mask = *path;
        }
    }
    if (!fileDetectionLayout) {
        ImGui::SameLine();
        if (ImGui::Button(Tr("Make"))) MakeMaskImages(state, config);
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 4.0f * ImGui::GetFontSize()));
    ImGui::InputText("##c_mask", maskBuffer, kCameraMaskBufferSize);
    if (ImGui::IsItemDeactivatedAfterEdit()) config.mask = maskBuffer;
}

void DrawMaskMakerPopup(MaskMakerState& state, CameraConfig& config, char* maskBuffer) {
    const char* name = Tr("Mask Maker");
    if (state.openRequest) {
        ImGui::OpenPopup(name);
        state.openRequest = false;
    }
    FitNextWindowToViewport(ImVec2(0.0f, 0.0f));
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(Tr("Mask Maker (drag to paint)"));
    ImGui::TextUnformatted(Tr("Black = masked, White = detect"));
    ImGui::Checkbox(Tr("Mask mode (black)"), &state.paintBlack);
    ImGui::SameLine();
    ImGui::Checkbox(Tr("Show reference"), &state.showReference);
    ImGui::SliderInt(Tr("Brush Radius"), &state.brushRadius, 1, 200, "%d");
    ImGui::SliderFloat(Tr("Overlay Alpha"), &state.overlayAlpha, 0.0f, 0.8f, "%.3f");
    if (ImGui::Button(Tr("Refresh Frame"))) {
        if (CaptureReference(state, config)) {
            state.statusOk = true;
            state.statusText.clear();
        }
        FitMaskToReference(state);
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Reset All White")) && !IsImageEmpty(state.mask))
        state.mask = MakeFilledImage(ImageWidth(state.mask), ImageHeight(state.mask), ImageFormatGray8, 255, 255, 255);
    ImGui::SameLine();
    if (ImGui::Button(Tr("Invert")) && !IsImageEmpty(state.mask)) InvertMask(state.mask);
    if (!IsImageEmpty(state.mask)) DrawCanvas(state);
    if (ImGui::Button(Tr("Save Mask..."))) {
        if (std::optional<std::string> path =
                SaveFileDialog(Tr("Save Mask..."), PngFilter(), CameraConfigDir(), DefaultMaskName(config)))
            SaveMaskImage(state, config, maskBuffer, *path);
    }
    ImGui::SameLine();
    if (ImGui::Button(Tr("Close"))) ImGui::CloseCurrentPopup();
    if (!state.statusText.empty()) {
        const ImVec4 colour = state.statusOk ? ImVec4(0.6f, 0.9f, 0.6f, 1.0f) : ImVec4(1.0f, 0.6f, 0.6f, 1.0f);
        ImGui::TextColored(colour, "%s", state.statusText.c_str());
    }
    ImGui::EndPopup();
}
