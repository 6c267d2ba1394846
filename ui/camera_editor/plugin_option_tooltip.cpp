/*
 * Builds the help text for one plug-in option by appending lines to a single string.
 * PluginOptionTooltip takes the opening paragraph from Description, which looks up a table of
 * known options and falls back to a generic sentence, then adds facts read from the option's own
 * descriptor. Numbers pass through FormatOptionNumber and enumeration choices through
 * EnumChoicesText, whose empty result means that no choices line is written. Nothing is kept
 * between calls, and the language is picked by the caller's flag for each piece of text.
 */
#include "ui/camera_editor/plugin_option_tooltip.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// One table row. The key is the editor id, a slash and the option key, so the same option name can
// carry different help in two editors. The views point at string literals, which live as long as
// the program; a row built from a temporary string would dangle.
struct PluginOptionHelpRow {
    std::string_view key;
    std::string_view english;
    std::string_view chinese;
};

// clang-format off
constexpr PluginOptionHelpRow PluginOptionHelpTable[] = {
    {"detector-options/DifferencePropagateForward",
     "Controls forward propagation of frame differences in the SIMD detector. Enabling it helps retain short discontinuous motion evidence; disabling it makes each difference response more local in time.",
     "控制 SIMD 检测器是否向后续帧传播帧差信息。启用有助于保留短暂、断续的运动证据；关闭后每次帧差响应在时间上更局部。"},
    {"detector-options/DifferenceRoiMaskEnable",
     "Applies the region-of-interest mask inside the SIMD difference stage. Disable only for diagnosis, because masked roofs, lamps, and overlays would otherwise re-enter motion detection.",
     "在 SIMD 帧差阶段应用感兴趣区域遮罩。通常应保持启用；关闭后屋顶、灯光和叠加文字等被遮罩区域会重新进入运动检测。"},
    {"detector-options/BackgroundGrowTime",
     "Background adaptation growth time in seconds. Larger values make the background model change more slowly and resist brief motion, but leave longer ghosts after lighting changes; smaller values adapt faster and may absorb slow targets.",
     "背景模型增长/适应时间，单位为秒。调大使背景变化更慢、较能抵抗短时运动，但光照变化后残影更久；调小适应更快，也可能吸收慢速目标。"},
    {"detector-options/BackgroundStatUpdateTime",
     "Interval in seconds between background-statistics updates. Shorter intervals respond faster to noise and illumination changes at higher processing cost; longer intervals are steadier but adapt more slowly.",
     "背景统计更新间隔，单位为秒。间隔越短越快响应噪声和光照变化，但计算开销更高；间隔越长越稳定，但适应更慢。"},
    {"detector-options/SegmentationCreateThreshold",
     "Normalized threshold used to create SIMD motion segments. Lower values create more sensitive regions and more noise; higher values require stronger motion evidence and can miss faint trails.",
     "SIMD 创建运动分割区域时使用的归一化阈值。调低会更灵敏并产生更多噪声；调高要求更强的运动证据，可能漏掉暗弱轨迹。"},
    {"detector-options/SegmentationExpandCoefficient",
     "Coefficient controlling expansion of segmented motion regions. Larger values connect nearby fragments and enlarge event boxes, but can merge unrelated objects; smaller values keep regions tighter.",
     "控制运动分割区域扩张程度的系数。调大可连接相邻片段并扩大事件框，但可能合并无关目标；调小会让区域更紧凑。"},
    {"detector-options/block_size",
     "Number of frames in one RMS_NATIVE processing block. Larger blocks provide more temporal context but increase memory use and result latency; smaller blocks respond sooner with less context.",
     "RMS_NATIVE 单个处理块包含的帧数。调大可提供更长的时间上下文，但会增加内存和结果延迟；调小响应更快，但上下文更少。"},
    {"detector-options/queue_capacity",
     "Number of RMS_NATIVE processing blocks that may wait in the worker queue. A larger queue absorbs temporary processing stalls but increases memory and latency; a smaller queue applies back-pressure sooner.",
     "RMS_NATIVE 工作队列可等待的处理块数量。调大可吸收短时处理阻塞，但会增加内存和延迟；调小会更早施加背压。"},
    {"detector-options/max_white_ratio",
     "Maximum allowed fraction of white pixels in a thresholded RMS frame. Lower values reject lightning, clouds, or severe shake earlier but can reject broad events; higher values tolerate busier frames.",
     "RMS 二值帧中允许的白色像素最大比例。调低可更早排除闪电、云层或严重抖动，但可能拒绝范围较大的事件；调高可容忍更复杂的画面。"},
    {"detector-options/apply_morphology",
     "Applies morphological cleanup to RMS binary detections. It removes isolated noise and closes small gaps, but may slightly alter very thin or tiny meteor features.",
     "对 RMS 二值检测结果执行形态学清理，可去除孤立噪点并闭合小间隙，但可能轻微改变非常细或很小的流星特征。"},
    {"detector-options/short_trajectory_rescue",
     "Allows conservative recovery of short RMS trajectories that would normally be rejected. It can improve detection of brief meteors, but increases the number of short noise candidates.",
     "允许保守地挽救原本会被拒绝的短 RMS 轨迹，可提高短暂流星的检出率，但也会增加短噪声候选。"},
    {"detector-options/save_debug",
     "Writes RMS_NATIVE intermediate diagnostics for rejected and accepted candidates. Enable only while tuning or diagnosing because it increases disk I/O, storage use, and processing overhead.",
     "写出 RMS_NATIVE 对已拒绝和已接受候选的中间调试资料。仅在调参或诊断时启用，因为会增加磁盘 I/O、存储占用和处理开销。"},
    {"detector-options/export_raw_ff",
     "Exports raw RMS-compatible FF data in addition to normal event output. It is useful for algorithm comparison and offline analysis, but can generate substantial extra disk traffic and storage use.",
     "除正常事件输出外，再导出 RMS 兼容的原始 FF 数据，适合算法对比和离线分析，但可能显著增加磁盘写入和存储占用。"},
    {"detector-options/raw_ff_dir",
     "Directory for raw RMS-compatible FF exports. An empty value uses the plugin's default location. Ensure the directory is writable and has enough space before enabling raw FF export.",
     "RMS 兼容原始 FF 文件的导出目录。留空时使用插件默认位置。启用原始 FF 导出前，应确认目录可写且剩余空间充足。"},
    {"exporter-options/encoder",
     "FFmpeg encoder name, for example libx264. The encoder must exist in the loaded libav build and support the requested pixel format; hardware encoders may be faster but have different option support.",
     "FFmpeg 编码器名称，例如 libx264。该编码器必须存在于当前 libav 构建中并支持请求的像素格式；硬件编码器可能更快，但支持的参数不同。"},
    {"exporter-options/preset",
     "Encoder speed preset. Slower presets spend more CPU to improve compression efficiency at a similar CRF, while faster presets encode sooner but usually create larger files for comparable visual quality.",
     "编码速度预设。在相近 CRF 下，较慢预设会使用更多 CPU 换取更高压缩效率；较快预设编码更快，但相同视觉质量下文件通常更大。"},
    {"exporter-options/crf",
     "Constant Rate Factor quality control for H.264-style encoders. Lower values improve quality and increase file size; higher values increase compression and artifacts. 23 is a common default, and 18 is often visually near-lossless.",
     "H.264 类编码器的恒定质量系数。数值越低，画质越高、文件越大；数值越高，压缩越强、伪影越明显。23 是常见默认值，18 通常接近视觉无损。"},
    {"exporter-options/faststart",
     "Moves MP4 metadata to the beginning of the file so playback can start before the complete file is downloaded. It adds a small finalization step but improves web and network playback behavior.",
     "把 MP4 元数据移动到文件开头，使文件尚未完全下载时即可开始播放。它会增加一个很小的收尾步骤，但能改善网页和网络播放体验。"},
};
// clang-format on

std::string Description(std::string_view editorId, const PluginOptionSpec& spec, bool chinese) {
    // Rebuilds the table's key form: editor id "exporter-options" and option "crf" give
    // "exporter-options/crf". An editor id that is not a prefix in the table matches no row, so
    // its options get the generic text.
    std::string key(editorId);
    key += '/';
    key += spec.key;
    // A linear search with exact, case-sensitive comparison; the first matching row wins, so a
    // second row with the same key would never be shown. Renaming an option or an editor id
    // without its row silently drops the specific help.
    for (const PluginOptionHelpRow& row : PluginOptionHelpTable)
        if (row.key == key) return std::string(chinese ? row.chinese : row.english);
    // The generic sentence names the option by its label, or by its key when the label is empty,
    // so the quotation marks enclose the best name the descriptor has.
    const std::string& name = spec.label.empty() ? spec.key : spec.label;
    if (chinese) return "这是由插件提供的“" + name + "”参数。其具体算法作用由插件实现决定，修改前请参考插件说明。";
    return "This parameter (“" + name +
           "”) is provided by the plugin. Its exact algorithmic effect is defined by that plugin; consult the plugin "
           "documentation before changing it.";
}

}  // namespace

std::string FormatOptionNumber(double value) {
    // Infinities and NaN are caught first because printf would write them as words, which the
    // trimming below is not meant for.
    if (!std::isfinite(value)) return "?";
    // Fixed notation can be long: the largest double has 309 digits before the point, and with a
    // sign, the point and six decimals that makes 317 characters, which still fits with the
    // terminator.
    char buffer[512];
    // Six decimals are written even for whole numbers, so the zero-trimming loop stops at the
    // point and can't eat into the integer part: 100 becomes "100.000000", then "100.", then
    // "100". 0.25 ends as "0.25", and 0.0000001 rounds down to "0".
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string text(buffer);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string EnumChoicesText(const PluginOptionSpec& spec) {
    // Type 4 is the only one whose values text is read here. The empty result doubles as the
    // signal to the tooltip that there is nothing to list.
    if (spec.type != 4 || spec.values_json.empty()) return {};
    // With exceptions turned off, malformed text gives a discarded value instead of throwing. That
    // value is not an array, so the next check turns it into an empty result.
    const nlohmann::json values = nlohmann::json::parse(spec.values_json, nullptr, false);
    if (!values.is_array()) return {};
    std::string joined;
    for (const nlohmann::json& element : values) {
        if (!element.is_object()) continue;
        // Reads one member as text. A missing member and one of another JSON kind both come back
        // empty, which lets the caller treat them alike.
        auto text = [&](const char* member) {
            auto it = element.find(member);
            return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // The label is preferred, then the value, and an entry with neither as text is skipped.
        // [{"label":"Fast","value":"f"},{"value":"slow"},{"value":3}] gives "Fast, slow".
        std::string shown = text("label");
        if (shown.empty()) shown = text("value");
        if (shown.empty()) continue;
        // The separator goes in front of every text but the first one kept, so skipped entries
        // leave no stray comma.
        if (!joined.empty()) joined += ", ";
        joined += shown;
    }
    return joined;
}

std::string PluginOptionTooltip(std::string_view editorId, const PluginOptionSpec& spec, bool chinese) {
    std::string text = Description(editorId, spec, chinese);
    text += chinese ? "\n\n参数键：" : "\n\nKey: ";
    text += spec.key;
    // The default is JSON text, so a string arrives with its quotes: "libx264" in quotes is shown
    // bare. Only the outer pair is removed and escapes inside stay as written. The length test
    // keeps a lone quote from counting as both the opening and the closing one.
    std::string shownDefault = spec.default_json;
    if (shownDefault.size() >= 2 && shownDefault.front() == '"' && shownDefault.back() == '"')
        shownDefault = shownDefault.substr(1, shownDefault.size() - 2);
    text += chinese ? "\n默认值：" : "\nDefault: ";
    text += shownDefault;
    // Only types 1 and 2 show range and step. Every other type goes through EnumChoicesText, which
    // filters by type itself.
    if (spec.type == 1 || spec.type == 2) {
        text += chinese ? "\n范围：" : "\nRange: ";
        text += FormatOptionNumber(spec.min);
        text += chinese ? " 到 " : " to ";
        text += FormatOptionNumber(spec.max);
        text += chinese ? "\n步长：" : "\nStep: ";
        text += FormatOptionNumber(spec.step);
    } else if (std::string choices = EnumChoicesText(spec); !choices.empty()) {
        text += chinese ? "\n可选值：" : "\nChoices: ";
        text += choices;
    }
    // Bit 0 marks an advanced option and bit 1 a read-only one. They are tested separately, so
    // flags of 3 adds both lines.
    if (spec.flags & 1u) text += chinese ? "\n类型：高级参数" : "\nType: advanced option";
    if (spec.flags & 2u) text += chinese ? "\n状态：只读" : "\nState: read-only";
    return text;
}
