/*
 * Runs a chess-piece network through the ONNX Runtime C API and turns its raw numbers into a
 * cleaned list of detections. A board is resized to the model's square input, split into colour
 * planes, run, decoded at a threshold, thinned of overlapping boxes and passed through a chain of
 * corrections. One session, with its buffers and last result, is shared by the whole process under
 * a single mutex. It is built on first use and rebuilt when another model path is asked for.
 * Runtime failures travel back as error results that carry the runtime's message.
 */
#include "image_detection/piece_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include "image_detection/pixels.h"
#include "image_detection/template_matcher.h"

namespace tarvenel::image_detection {
namespace {

/// The layout level: basic, extended and layout optimisations, not everything (99).
constexpr int kLayoutOptimisation = 3;

// GetApi gives null when the loaded runtime is too old for the headers' API version. Only
// ort_env() checks for that, so it has to succeed before the other helpers use this pointer.
const OrtApi* ort_api() {
    static const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return api;
}

/// The message of a failed call, released; empty for success.
std::optional<std::string> failure(OrtStatus* status) {
    // In the C API a null status means success, so callers can write "if (auto m = failure(...))"
    // and enter the branch only on an error.
    if (!status) return std::nullopt;
    // The text belongs to the status, so it is copied before the status is released.
    std::string message = ort_api()->GetErrorMessage(status);
    ort_api()->ReleaseStatus(status);
    return message;
}

// One overload for each runtime type, so that a single deleter serves every OrtPtr. unique_ptr
// does not call it for a null pointer.
struct OrtReleaser {
    void operator()(OrtSession* p) const { ort_api()->ReleaseSession(p); }
    void operator()(OrtSessionOptions* p) const { ort_api()->ReleaseSessionOptions(p); }
    void operator()(OrtValue* p) const { ort_api()->ReleaseValue(p); }
    void operator()(OrtMemoryInfo* p) const { ort_api()->ReleaseMemoryInfo(p); }
    void operator()(OrtTensorTypeAndShapeInfo* p) const {
        ort_api()->ReleaseTensorTypeAndShapeInfo(p);
    }
};
template <class T>
using OrtPtr = std::unique_ptr<T, OrtReleaser>;

/// The process-wide environment, created on first use and kept.
Result<OrtEnv*> ort_env() {
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    // Held during creation as well, so two first callers cannot both create an environment.
    std::lock_guard lock(mutex);
    if (!env) {
        if (!ort_api())
            return Error::custom(
                "Failed to create session builder: ONNX Runtime API version unavailable");
        if (auto message =
                failure(ort_api()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tarvenel", &env))) {
            // A failed creation leaves the pointer null, so the next call tries again.
            env = nullptr;
            return Error::custom(fmt::format("Failed to create session builder: {}", *message));
        }
    }
    return env;
}

// Takes over a name that the runtime allocated: copies it and gives the memory back to the same
// allocator. An error from the free is dropped, but its status is still released by failure().
std::string allocated_name(char* name, OrtAllocator* allocator) {
    std::string copy = name ? name : "";
    if (name) (void)failure(ort_api()->AllocatorFree(allocator, name));
    return copy;
}

// The session together with all that must change along with it. An empty last_image means that
// last_output belongs to no board and must not be reused.
struct CachedSession {
    OrtPtr<OrtSession> session;
    std::filesystem::path path;
    // Planar RGB in 0 to 1: the whole red plane, then green, then blue. The size is fixed when the
    // session is built, and the buffer is refilled for each run.
    std::vector<float> input;
    std::string input_name, output_name;
    // The last board image and what the network made of it: a second pass over the same
    // board at another threshold decodes these again instead of running the network.
    cv::Mat last_image;
    // 16 rows of last_count values: four box rows, then the class scores.
    std::vector<float> last_output;
    std::size_t last_count = 0;
};

/// Intra-op threads: a few, so that one recognition is quick without taking every core.
int inference_threads() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1
    // thread. 6 cores give 3 threads, and 16 give 4, not 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

// Guards g_session and everything in it, including the buffers during a run, so inferences happen
// one at a time.
std::mutex g_session_mutex;
std::optional<CachedSession> g_session;

// Builds a complete session or returns an error. Nothing global but the environment is touched, so
// a failure here cannot damage a session already in use.
Result<CachedSession> build_session(const std::filesystem::path& path) {
    auto env = ort_env();
    if (!env) return std::move(env).error();
    const OrtApi* api = ort_api();
    OrtSessionOptions* raw_options = nullptr;
    if (auto m = failure(api->CreateSessionOptions(&raw_options)))
        return Error::custom(fmt::format("Failed to create session builder: {}", *m));
    // Owned from here on, so each early return below releases the options. They are needed only
    // until the session has been created.
    OrtPtr<OrtSessionOptions> options(raw_options);
    if (auto m = failure(api->SetSessionGraphOptimizationLevel(
            options.get(), static_cast<GraphOptimizationLevel>(kLayoutOptimisation))))
        return Error::custom(fmt::format("Failed to set optimisation level: {}", *m));
    if (auto m = failure(api->DisableMemPattern(options.get())))
        return Error::custom(fmt::format("Failed to disable memory pattern: {}", *m));
    if (auto m = failure(api->SetIntraOpNumThreads(options.get(), inference_threads())))
        return Error::custom(fmt::format("Failed to set intra-op threads: {}", *m));
    // The runtime's own text for a missing file does not always say which file it was.
    std::error_code missing;
    // The error_code overload does not throw; a path that cannot be examined counts as missing
    // too.
    if (!std::filesystem::is_regular_file(path, missing))
        return Error::custom(
            fmt::format("Failed to load ONNX model: no model file at {}", path.string()));
    OrtSession* raw_session = nullptr;
    // path::c_str() has the platform's native character type, which is what the runtime expects:
    // wide on Windows, narrow elsewhere.
    if (auto m = failure(api->CreateSession(*env, path.c_str(), options.get(), &raw_session)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    CachedSession cached;
    // Ownership is taken before the next call that can fail, so an early return releases the
    // session.
    cached.session.reset(raw_session);
    cached.path = path;
    // The default allocator belongs to the runtime and must not be released here.
    OrtAllocator* allocator = nullptr;
    if (auto m = failure(api->GetAllocatorWithDefaultOptions(&allocator)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    std::size_t inputs = 0, outputs = 0;
    if (auto m = failure(api->SessionGetInputCount(raw_session, &inputs)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    if (auto m = failure(api->SessionGetOutputCount(raw_session, &outputs)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    // Names are read at index 0 below, so both counts must be at least 1. Further inputs or
    // outputs are ignored.
    if (inputs == 0 || outputs == 0)
        return Error::custom("Failed to load ONNX model: the model has no input or no output");
    char* name = nullptr;
    if (auto m = failure(api->SessionGetInputName(raw_session, 0, allocator, &name)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    cached.input_name = allocated_name(name, allocator);
    name = nullptr;
    if (auto m = failure(api->SessionGetOutputName(raw_session, 0, allocator, &name)))
        return Error::custom(fmt::format("Failed to load ONNX model: {}", *m));
    cached.output_name = allocated_name(name, allocator);
    cached.input.assign(std::size_t{3} * kModelSide * kModelSide, 0.0f);
    return cached;
}

/// Runs the cached session on its filled input buffer and keeps the first output.
Result<void> infer(CachedSession& cached) {
    const OrtApi* api = ort_api();
    OrtMemoryInfo* raw_memory = nullptr;
    if (auto m =
            failure(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory)))
        return Error::custom(fmt::format("Failed to create input tensor: {}", *m));
    OrtPtr<OrtMemoryInfo> memory(raw_memory);
    // One image, three colour planes, rows, columns: the same order in which the input buffer is
    // filled.
    const std::int64_t shape[4] = {1, 3, kModelSide, kModelSide};
    OrtValue* raw_input = nullptr;
    // The tensor wraps cached.input without copying it, so the buffer must not be resized or
    // refilled until the run is over.
    if (auto m = failure(api->CreateTensorWithDataAsOrtValue(
            memory.get(), cached.input.data(), cached.input.size() * sizeof(float), shape, 4,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input)))
        return Error::custom(fmt::format("Failed to create input tensor: {}", *m));
    OrtPtr<OrtValue> input(raw_input);
    const char* input_names[] = {cached.input_name.c_str()};
    const char* output_names[] = {cached.output_name.c_str()};
    // Left null so that the runtime allocates the output itself; the OrtPtr below then owns it.
    OrtValue* raw_output = nullptr;
    const OrtValue* inputs[] = {input.get()};
    if (auto m = failure(api->Run(cached.session.get(), nullptr, input_names, inputs, 1,
                                  output_names, 1, &raw_output)))
        return Error::custom(fmt::format("ONNX inference failed: {}", *m));
    OrtPtr<OrtValue> output(raw_output);

    auto extract_error = [](std::string_view what) {
        return Error::custom(fmt::format("Failed to extract output tensor: {}", what));
    };
    int is_tensor = 0;
    if (auto m = failure(api->IsTensor(output.get(), &is_tensor))) return extract_error(*m);
    if (!is_tensor) return extract_error("the first output is not a tensor");
    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto m = failure(api->GetTensorTypeAndShape(output.get(), &raw_info)))
        return extract_error(*m);
    OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info);
    ONNXTensorElementDataType type{};
    if (auto m = failure(api->GetTensorElementType(info.get(), &type))) return extract_error(*m);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return extract_error("the first output is not 32-bit float");
    std::size_t rank = 0;
    if (auto m = failure(api->GetDimensionsCount(info.get(), &rank))) return extract_error(*m);
    std::vector<std::int64_t> dims(rank);
    if (rank > 0)
        if (auto m = failure(api->GetDimensions(info.get(), dims.data(), rank)))
            return extract_error(*m);
    std::size_t elements = 0;
    if (auto m = failure(api->GetTensorShapeElementCount(info.get(), &elements)))
        return extract_error(*m);
    std::string shape_text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i)
        shape_text += fmt::format("{}{}", i ? ", " : "", dims[i]);
    shape_text += "]";
    // The contract: [1, 16, N] read row-major, so 16 channels and at least 16 x N values.
    if (rank < 3 || dims[1] != 16 || dims[2] < 0 ||
        static_cast<std::uint64_t>(dims[2]) > std::numeric_limits<std::size_t>::max() / 16 ||
        elements < 16 * static_cast<std::size_t>(dims[2]))
        return extract_error(
            fmt::format("model output has shape {}, expected [1, 16, N]", shape_text));
    // The checks above ensure that 16 * n neither overflows nor exceeds the number of elements in
    // the tensor.
    const std::size_t n = static_cast<std::size_t>(dims[2]);
    float* data = nullptr;
    if (n > 0)
        if (auto m =
                failure(api->GetTensorMutableData(output.get(), reinterpret_cast<void**>(&data))))
            return extract_error(*m);
    // Copied, because the output tensor is released on return. With no candidates data stays null
    // and the result is an empty buffer, which is not an error.
    cached.last_output.assign(data, data + (n > 0 ? 16 * n : 0));
    cached.last_count = n;
    return {};
}

}  // namespace

std::vector<ExecutionProviderInfo> get_available_providers() { return {{"CPU", true}}; }

// Takes the first available provider in the order of preference below, whatever their order in the
// list. If none matches, the first entry is returned even when unavailable, so the list must not
// be empty. The result refers into that list and must not outlive it.
const ExecutionProviderInfo& select_best_provider(
    const std::vector<ExecutionProviderInfo>& providers) {
    for (std::string_view wanted : {"CoreML", "CUDA", "DirectML", "CPU"})
        for (const auto& provider : providers)
            if (provider.available && provider.name == wanted) return provider;
    return providers.front();
}

cv::Mat model_image(const cv::Mat& board_rgb) {
    return resample(board_rgb, kModelSide, kModelSide, Filter::Triangle);
}

// The data lie row by row, one row for each channel: channel c of candidate i is at c * n + i.
// With n = 100, candidate 5 has its cx at 5, its cy at 105 and its first class score at 405. The
// input has 16 rows, so kClassCount may be at most 12.
std::vector<Detection> decode_output(const float* data, std::size_t n, float threshold) {
    std::vector<Detection> detections;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned best = 0, second = 0;
        float best_score = data[4 * n + i];
        // Lower than any ordinary score, so the first class that does not become the best one
        // takes second place.
        float second_score = std::numeric_limits<float>::lowest();
        for (unsigned c = 1; c < kClassCount; ++c) {
            float score = data[(4 + c) * n + i];
            if (score > best_score) {
                // The old best moves down to second. Scores 0.2, 0.7, 0.5 go from best 0 to best 1
                // with second 0, then to second 2. On a tie for the best, the lower class index
                // wins.
                second = best;
                second_score = best_score;
                best = c;
                best_score = score;
            } else if (score > second_score) {
                second = c;
                second_score = score;
            }
        }
        // Written as a negation so that a NaN score is dropped as well.
        if (!(best_score >= threshold)) continue;
        Detection d;
        d.cx = data[i];
        d.cy = data[n + i];
        d.w = data[2 * n + i];
        d.h = data[3 * n + i];
        d.cls = best;
        d.confidence = best_score;
        d.alt_cls = second;
        d.alt_confidence = second_score < 0 ? 0.0f : second_score;
        for (unsigned c = 0; c < kClassCount; ++c) d.scores[c] = data[(4 + c) * n + i];
        detections.push_back(d);
    }
    return detections;
}

// Boxes are given by centre and size. Two 10 x 10 boxes whose centres lie 5 apart on one axis
// share 50 of a union of 150, so the result is 1/3.
float intersection_over_union(const Detection& a, const Detection& b) {
    const float ax0 = a.cx - a.w / 2, ax1 = a.cx + a.w / 2, ay0 = a.cy - a.h / 2,
                ay1 = a.cy + a.h / 2;
    const float bx0 = b.cx - b.w / 2, bx1 = b.cx + b.w / 2, by0 = b.cy - b.h / 2,
                by1 = b.cy + b.h / 2;
    // Clamped at zero, since for boxes that are apart on both axes two negative lengths would
    // multiply into a positive area.
    const float iw = std::max(0.0f, std::min(ax1, bx1) - std::max(ax0, bx0));
    const float ih = std::max(0.0f, std::min(ay1, by1) - std::max(ay0, by0));
    const float intersection = iw * ih;
    const float uni = a.w * a.h + b.w * b.h - intersection;
    // Boxes without area, or with NaN sizes, count as not overlapping, which also avoids a
    // division by zero.
    if (!(uni > 0)) return 0.0f;
    return intersection / uni;
}

// Greedy, and blind to class: the most confident box removes those that overlap it too much, even
// when they name another piece.
std::vector<Detection> non_max_suppression(std::vector<Detection> detections, float threshold,
                                           float iou_limit) {
    // Drops NaN confidences too, which would break the ordering that the sort relies on.
    std::erase_if(detections, [&](const Detection& d) { return !(d.confidence >= threshold); });
    // Stable, so equally confident boxes keep their decoding order and the result is repeatable.
    std::stable_sort(
        detections.begin(), detections.end(),
        [](const Detection& a, const Detection& b) { return a.confidence > b.confidence; });
    std::vector<Detection> kept;
    std::vector<bool> removed(detections.size(), false);
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (removed[i]) continue;
        kept.push_back(detections[i]);
        for (std::size_t j = i + 1; j < detections.size(); ++j) {
            // A removed box removes nothing itself. At a limit of 0.45, if A overlaps B by 0.5, B
            // overlaps C by 0.5 and A overlaps C by 0.2, then A removes B, and C is kept.
            if (removed[j]) continue;
            float iou = intersection_over_union(detections[i], detections[j]);
            // An overlap exactly at the limit removes the box.
            if (!(iou < iou_limit)) removed[j] = true;
        }
    }
    return kept;
}

/// The clean-up of the network's candidates at one threshold.
static std::vector<Detection> finish_detection(std::vector<Detection> raw, const cv::Mat& image,
                                               float threshold) {
    // The steps after this one run on the list as the previous step left it, so their order is
    // part of the result. The image they get is the resized one that the network saw, not the
    // original board.
    std::vector<Detection> detections = non_max_suppression(std::move(raw), threshold, 0.45f);
    correct_detection_colours(detections, image);
    suppress_low_confidence_on_uniform_cells(detections, image);
    disambiguate_rook_bishop(detections);
    disambiguate_bishop_knight(detections);
    disambiguate_extra_king(detections);
    apply_template_fallback(detections, image);
    return detections;
}

// Makes g_session hold the given model, doing nothing if it already does. The lock is kept while
// the model loads, so concurrent callers wait for one load instead of each starting their own.
Result<void> prepare_piece_detector(const std::filesystem::path& model) {
    std::lock_guard lock(g_session_mutex);
    if (!g_session || g_session->path != model) {
        auto built = build_session(model);
        if (!built) return std::move(built).error();  // the earlier session stays
        // Replaces the whole record, so the last image and output of the earlier model go with it
        // and cannot be taken for results of the new one.
        g_session = std::move(built.value());
    }
    return {};
}

Result<std::vector<Detection>> detect_pieces_with_threshold(const cv::Mat& board_rgb,
                                                            const std::filesystem::path& model,
                                                            float threshold) {
    // This takes and releases g_session_mutex itself. The mutex is not recursive, so the call must
    // stay outside the locked block below.
    if (auto prepared = prepare_piece_detector(model); !prepared)
        return std::move(prepared).error();
    cv::Mat image = model_image(board_rgb);
    std::vector<Detection> raw;
    {
        std::lock_guard lock(g_session_mutex);
        if (!g_session) return Error::custom("ONNX session not initialised");
        CachedSession& cached = *g_session;
        // Compares every byte of the resized image, which requires its rows to lie without gaps.
        // The threshold plays no part, because the stored output is from before any threshold was
        // applied.
        const bool same_board =
            !cached.last_image.empty() && image.isContinuous() &&
            cached.last_image.size == image.size && cached.last_image.type() == image.type() &&
            std::equal(image.datastart, image.dataend, cached.last_image.datastart);
        if (!same_board) {
            // Forgotten before the input is overwritten. If the run then fails, no image remains
            // that could be matched with an output that is not its own.
            cached.last_image.release();
            float* planes = cached.input.data();
            const std::size_t plane = std::size_t{kModelSide} * kModelSide;
            for (int y = 0; y < kModelSide; ++y) {
                const std::uint8_t* p = image.ptr<std::uint8_t>(y);
                for (int x = 0; x < kModelSide; ++x, p += 3) {
                    const std::size_t at = std::size_t(y) * kModelSide + x;
                    // Interleaved RGB bytes become three separate planes scaled to 0 to 1: a byte
                    // of 255 gives 1.0, and the green of a pixel lies one whole plane after its
                    // red.
                    planes[at] = static_cast<float>(p[0]) / 255.0f;
                    planes[plane + at] = static_cast<float>(p[1]) / 255.0f;
                    planes[2 * plane + at] = static_cast<float>(p[2]) / 255.0f;
                }
            }
            if (auto ran = infer(cached); !ran) return std::move(ran).error();
            // Stored only after a successful run, and as a clone, because copying a cv::Mat would
            // merely share its pixels.
            cached.last_image = image.clone();
        }
        // Decoded under the lock, since another caller may replace last_output. The detections
        // hold their own values, so the clean-up below can run unlocked.
        raw = decode_output(cached.last_output.data(), cached.last_count, threshold);
    }
    return finish_detection(std::move(raw), image, threshold);
}

}  // namespace tarvenel::image_detection
