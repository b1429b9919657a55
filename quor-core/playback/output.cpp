/*
 * Plays rendered sound through PortAudio behind the host, device and stream interfaces. The host
 * sets the library up on first use and hands out devices that hold only an index; a device opens a
 * stream and gives PortAudio a raw pointer to its handle, through which the audio callback reaches
 * the render function. One process-wide lock, which is not recursive, covers the library calls
 * made outside the callbacks, so helpers that run under it must not take it again. The callbacks
 * themselves take no lock and talk to the other threads through atomic flags.
 */
#include "quor-core/playback/output.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quor_core::playback {

std::int16_t to_i16(float v) noexcept {
  const float clamped = std::clamp(v, -1.0f, 1.0f);  // NaN stays NaN and becomes 0 below
  // Converting NaN to an integer is undefined, so it has to leave before the cast.
  if (!(clamped == clamped)) return 0;
  // The scale is symmetric: -1.0 gives -32767, so -32768 is never produced.
  return static_cast<std::int16_t>(clamped * 32767.0f);
}

void render_i16(const Render& render, std::int16_t* out, std::size_t len, std::vector<float>& scratch) {
  // Zeroed first, so values the render leaves alone come out as silence. The vector allocates only
  // when len exceeds its capacity, which matters on the audio thread.
  scratch.assign(len, 0.0f);
  render(scratch.data(), len);
  for (std::size_t i = 0; i < len; ++i) out[i] = to_i16(scratch[i]);
}

namespace {

// PortAudio is not safe to call from two threads at once; every call but the callback's goes
// through this lock.
std::mutex& pa_lock() {
  static std::mutex lock;
  return lock;
}

// Prefers the host system's own text for a host error and falls back to PortAudio's general one.
// The last host error is library-wide state, so callers keep pa_lock() held from the failing call
// until this returns.
std::string pa_text(PaError code) {
  if (code == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') return info->errorText;
  }
  const char* text = Pa_GetErrorText(code);
  return text != nullptr ? text : "unknown error";
}

// PortAudio keeps this object's address from opening to closing, so it lives on the heap and must
// not move while the stream exists.
class PaStreamHandle final : public OutputStream {
 public:
  PaStreamHandle(Render render, StreamError on_error, std::uint16_t channels, bool i16)
      : render_(std::move(render)), on_error_(std::move(on_error)), channels_(channels), i16_(i16) {}

  ~PaStreamHandle() override {
    if (stream_ == nullptr) return;
    // Set before the abort, because stopping the stream can run finished(), which would otherwise
    // report a lost device.
    dropping_.store(true);
    std::lock_guard held(pa_lock());
    Pa_AbortStream(stream_);
    // Closing comes before the members are destroyed, since the callback uses render_ and
    // scratch_.
    Pa_CloseStream(stream_);
  }

  std::expected<void, std::string> play() override {
    std::lock_guard held(pa_lock());
    const PaError started = Pa_StartStream(stream_);
    if (started != paNoError) return std::unexpected(pa_text(started));
    return {};
  }

  bool running() const override {
    // Read before locking, so an error handler called from finished() can ask this without waiting
    // for the lock.
    if (ended_.load()) return false;
    std::lock_guard held(pa_lock());
    return Pa_IsStreamActive(stream_) == 1;
  }

  static int callback(const void* /*in*/, void* out, unsigned long frames,
                      const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*flags*/, void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    // Counts values, not frames: 512 frames on 2 channels give 1024.
    const std::size_t len = static_cast<std::size_t>(frames) * self->channels_;
    if (self->i16_) {
      render_i16(self->render_, static_cast<std::int16_t*>(out), len, self->scratch_);
    } else {
      // Writes straight into the device's buffer, which is not zeroed here, so the render must
      // fill all len values.
      self->render_(static_cast<float*>(out), len);
    }
    return paContinue;
  }

  // A stream that finishes without being dropped lost its device.
  static void finished(void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (self->dropping_.load()) return;
    // Stored before the handler runs, so running() is already false when it is told.
    self->ended_.store(true);
    if (self->on_error_) self->on_error_("the stream stopped by itself");
  }

  PaStream* stream_ = nullptr;

 private:
  Render render_;
  StreamError on_error_;
  std::uint16_t channels_;
  bool i16_;
  std::vector<float> scratch_;
  std::atomic<bool> dropping_{false};
  std::atomic<bool> ended_{false};
};

class PaDevice final : public OutputDevice {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  std::optional<std::string> name() const override {
    std::lock_guard held(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->name == nullptr) return std::nullopt;
    return std::string(info->name);
  }

  bool has_output() const override {
    std::lock_guard held(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    return info != nullptr && info->maxOutputChannels > 0;
  }

  std::expected<OutputConfig, std::string> default_config() const override {
    std::lock_guard held(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return std::unexpected(std::string("the device is gone"));
    if (info->maxOutputChannels <= 0) return std::unexpected(std::string("the device has no outputs"));
    OutputConfig config;
    // Servers offer dozens of channels; stereo is what every source delivers.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
    config.rate = info->defaultSampleRate > 0 ? static_cast<std::uint32_t>(info->defaultSampleRate) : 48'000;
    config.format = "f32";  // the library converts to whatever the hardware takes
    return config;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build(const OutputConfig& config, Render render,
                                                                  StreamError on_error) override {
    const bool i16 = config.format == "i16";
    if (!i16 && config.format != "f32") return std::unexpected("sample format " + config.format);
    auto handle =
        std::make_unique<PaStreamHandle>(std::move(render), std::move(on_error), config.channels, i16);
    std::lock_guard held(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return std::unexpected(std::string("the device is gone"));
    PaStreamParameters out{};
    out.device = index_;
    out.channelCount = config.channels;
    out.sampleFormat = i16 ? paInt16 : paFloat32;
    // Seconds: a device offering 0.01 is asked for 0.03, one offering 0.05 keeps 0.05.
    out.suggestedLatency = std::max(info->defaultLowOutputLatency, 0.03);
    PaStream* stream = nullptr;
    const PaError opened = Pa_OpenStream(&stream, nullptr, &out, config.rate, paFramesPerBufferUnspecified,
                                         paNoFlag, &PaStreamHandle::callback, handle.get());
    if (opened != paNoError) return std::unexpected(pa_text(opened));
    // Until this line the destructor finds no stream and returns without locking, so the failure
    // returns above can't deadlock.
    handle->stream_ = stream;
    // PortAudio takes this hook only while the stream is stopped, so it must precede play().
    Pa_SetStreamFinishedCallback(stream, &PaStreamHandle::finished);
    return handle;
  }

 private:
  PaDeviceIndex index_;
};

class PaHost final : public OutputHost {
 public:
  std::shared_ptr<OutputDevice> default_output() override {
    std::lock_guard held(pa_lock());
    if (!ready()) return nullptr;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(index);
  }

  std::expected<std::vector<std::shared_ptr<OutputDevice>>, std::string> all() override {
    std::lock_guard held(pa_lock());
    if (!ready()) return std::unexpected(init_text_);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is an error code.
    if (count < 0) return std::unexpected(pa_text(count));
    std::vector<std::shared_ptr<OutputDevice>> out;
    // Input-only devices are included; has_output() tells them apart.
    for (PaDeviceIndex i = 0; i < count; ++i) out.push_back(std::make_shared<PaDevice>(i));
    return out;
  }

 private:
  // Sets the library up once; it stays set up for the life of the process.
  bool ready() {
    if (!tried_) {
      // A failure is remembered too: later calls don't retry, all() returns the stored text and
      // default_output() returns null.
      tried_ = true;
      const PaError code = Pa_Initialize();
      ok_ = code == paNoError;
      if (!ok_) init_text_ = pa_text(code);
    }
    return ok_;
  }
  bool tried_ = false;
  bool ok_ = false;
  std::string init_text_;
};

}  // namespace

std::shared_ptr<OutputHost> portaudio_host() {
  static const std::shared_ptr<OutputHost> host = std::make_shared<PaHost>();
  return host;
}

}  // namespace quor_core::playback
