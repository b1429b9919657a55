// The one engine every network of the product runs on (the beat model, the sound tagger, the
// music model, the join judge): an ONNX file read once into a pool of identical networks.
//
// The inference library computes wrong numbers without an error when one network runs on two
// threads at once, and runs inputs of the wrong shape (or swapped inputs) without a word. So:
// - every run leases a network of its own from the pool (built from the same bytes, warmed with
//   one run of zeros before it is first lent) and gives it back afterwards;
// - the names, element types and shapes of the inputs and outputs are read from the file by our
//   own small reader (`read_graph`), inputs are bound by name and outputs asked for in the
//   file's order;
// - every input is checked against its declared shape before each run, and refused with a
//   sentence when it does not fit;
// - layer fusion is off and results are copied out before the network is lent again.
//
//   QUOR_TRY(auto net, onnx::Network::load(path, {.fixed = {{"mel", {1, 1500, 128}}}}));
//   QUOR_TRY(auto outs, net.run({{.name = "mel", .shape = {1, 1500, 128}, .values = chunk}}));
//   // outs[0].values, outs[1].values: the graph's outputs in its own order
//
// A process-wide model (loaded by its first user, then only read) goes in a `ModelSlot`, which
// also gives the model's status word: "missing", "ready", "loaded" or "couldn't load".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::onnx {

// The element type the engine feeds and reads (ONNX's code for 32-bit floats).
inline constexpr std::int32_t kFloat = 1;

// One declared input or output of a graph. A dimension the file leaves open (named, or without a
// size) is -1.
struct Declared {
  std::string name;
  std::int32_t element_type = 0;  // ONNX's code: 1 is f32; 0 when the file gives none
  std::vector<std::int64_t> shape = {};
  bool shape_known = false;  // false when the file declares no shape at all
};

// The graph's own inputs (initialisers listed as inputs left out) and outputs, in file order,
// and the key and value texts the model file carries about itself, in file order.
struct Graph {
  std::vector<Declared> inputs;
  std::vector<Declared> outputs;
  std::vector<std::pair<std::string, std::string>> metadata = {};
};

// Reads the declared inputs and outputs of ONNX bytes with a bounded protobuf wire reader.
// Damaged or truncated bytes, a file that is not a model, or a graph without inputs or outputs
// give a Message error with a sentence; never a crash, whatever the bytes.
[[nodiscard]] Result<Graph> read_graph(std::span<const std::byte> bytes);

struct Options {
  // Input shapes fixed at load, by input name: open dimensions of the declaration take these
  // sizes, and every run must then use them. A fixed size that contradicts a declared one is
  // refused at load.
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> fixed = {};
  // The most networks the pool builds (the most runs at once); 0 means one per hardware thread.
  std::size_t pool = 0;
};

// One input of a run: f32 values in row-major order with their shape.
struct Input {
  std::string_view name = {};
  std::vector<std::int64_t> shape = {};
  std::span<const float> values = {};
};

// One output of a run, copied out of the engine.
struct Output {
  std::string name;
  std::vector<std::int64_t> shape = {};
  std::vector<float> values;
};

class Pool;

// A loaded network and its pool. Cheap to copy (the pool is shared); safe to run from any number
// of threads at once.
class Network {
 public:
  // Reads and loads the file. A file that isn't there is Io (NotFound); anything else that keeps
  // it from loading (damaged bytes, inputs that aren't f32, a layer the engine can't build, a
  // warm-up run that fails) is a Message error.
  [[nodiscard]] static Result<Network> load(const std::filesystem::path& path, const Options& options = {});
  [[nodiscard]] static Result<Network> from_bytes(std::span<const std::byte> bytes,
                                                  const Options& options = {});

  // The declared inputs (with the fixed shapes applied) and outputs.
  [[nodiscard]] const Graph& graph() const noexcept;

  // Runs the network once. Every declared input must be given exactly once, by name, with the
  // declared rank, the declared size in every dimension the file (or `fixed`) sets, positive
  // sizes elsewhere and as many values as the shape holds; otherwise a Message error says what
  // does not fit and nothing runs. The outputs come in the graph's order, each an f32 copy.
  [[nodiscard]] Result<std::vector<Output>> run(std::span<const Input> inputs) const;
  [[nodiscard]] Result<std::vector<Output>> run(std::initializer_list<Input> inputs) const {
    return run(std::span<const Input>(inputs.begin(), inputs.size()));
  }

  // How many networks the pool has built so far (1 after loading).
  [[nodiscard]] std::size_t built() const noexcept;

 private:
  explicit Network(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// The status words of a model, as the problem report and the model's own `status` show them.
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kLoaded = "loaded";
inline constexpr std::string_view kCouldntLoad = "couldn't load";

// A process-wide model loaded once, by its first user, from a path set at start-up or, failing
// that, from an environment variable. The outcome of that one load stands for the life of the
// process: a failed load is not tried again and a path set afterwards changes nothing. Errors of
// the load are dropped; users find no model and take their own missing path.
template <class Model>
class ModelSlot {
 public:
  using Loader = std::function<Result<Model>(const std::filesystem::path&)>;

  ModelSlot(std::string environment_variable, Loader loader)
      : variable_(std::move(environment_variable)), loader_(std::move(loader)) {}

  // Stores the path the load will use, replacing an earlier one.
  void set_path(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }

  // The model, loading it on the first call (other callers wait for that load); null when absent.
  [[nodiscard]] const Model* get() {
    std::call_once(once_, [this] {
      std::optional<std::filesystem::path> path;
      {
        std::lock_guard lock(mutex_);
        path = path_;
      }
      if (!path) path = from_environment();
      std::optional<Model> model;
      if (path) {
        if (auto loaded = loader_(*path)) model.emplace(std::move(*loaded));
      }
      std::lock_guard lock(mutex_);
      model_ = std::move(model);
      done_ = true;
    });
    std::lock_guard lock(mutex_);
    return model_ ? &*model_ : nullptr;
  }

  // "loaded" or "couldn't load" once the load has happened; before it, "ready" when a stored path
  // names something that exists, else "missing" (also when only the environment names a file).
  // Never loads.
  [[nodiscard]] std::string_view status() const {
    std::lock_guard lock(mutex_);
    if (done_) return model_ ? kLoaded : kCouldntLoad;
    std::error_code ec;
    if (path_ && std::filesystem::exists(*path_, ec)) return kReady;
    return kMissing;
  }

 private:
  [[nodiscard]] std::optional<std::filesystem::path> from_environment() const;

  std::string variable_;
  Loader loader_;
  mutable std::mutex mutex_;
  std::once_flag once_;
  std::optional<std::filesystem::path> path_;
  std::optional<Model> model_;
  bool done_ = false;
};

// The value of an environment variable naming a model file; none when unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> model_path_from_environment(const std::string& variable);

template <class Model>
std::optional<std::filesystem::path> ModelSlot<Model>::from_environment() const {
  return model_path_from_environment(variable_);
}

}  // namespace quor_core::onnx
