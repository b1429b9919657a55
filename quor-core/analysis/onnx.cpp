/*
 * Turns the bytes of an ONNX file into a description of its inputs and outputs, and into OpenCV
 * networks that are lent to one run at a time. The same bytes are read twice: a small protobuf
 * walk yields names, types and shapes, and OpenCV parses them again for each network it builds.
 * Loading reads the description first, applies the caller's fixed shapes to it, then builds and
 * pools the first network. A run is checked against that description, leases a network, feeds it
 * and copies the results out before handing it back. The description stays unchanged once the pool
 * holds it, so it is read without a lock; the idle list and the count of networks share one mutex.
 */
#include "quor-core/analysis/onnx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <set>
#include <thread>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/files.hpp"

namespace quor_core::onnx {
namespace {

// The largest model file the engine reads: far above any network the product ships.
constexpr std::uint64_t kMaxModelBytes = 1ULL << 30;

// Wraps a clause into a full sentence, so callers pass it without a capital or a full stop: "a
// number is too long" becomes "The model file is damaged: a number is too long."
QuorError damaged(std::string_view what) {
  return QuorError::message(fmt::format("The model file is damaged: {}.", what));
}

// Protobuf's wire format, read within the bounds of one message. Field numbers and wire types as
// the format defines them: 0 varint, 1 eight bytes, 2 length-delimited, 5 four bytes.
class Wire {
 public:
  explicit Wire(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // One field as read. Fields of type 1 and 5 come back with their number and type alone, since
  // their bytes are stepped over. Callers test the type before using varint or payload, because
  // the member that does not belong to the type is left at zero or empty.
  struct Field {
    std::uint32_t number = 0;
    std::uint32_t type = 0;
    std::uint64_t varint = 0;            // type 0
    // A view into the message's own bytes, not a copy: it is valid as long as the buffer handed to
    // Wire.
    std::span<const std::byte> payload;  // type 2
  };

  // Asked between fields. A message that stops inside a field is reported by next() instead.
  [[nodiscard]] bool done() const noexcept { return at_ == bytes_.size(); }

  [[nodiscard]] Result<Field> next() {
    Field f;
    // The key packs number and type into one varint: 0x3A is 58, so 58 >> 3 gives field 7 and 58 &
    // 7 gives type 2.
    QUOR_TRY(const std::uint64_t key, varint());
    f.number = static_cast<std::uint32_t>(key >> 3);
    f.type = static_cast<std::uint32_t>(key & 7U);
    // The range is tested on the 64-bit key, because the cast above could cut a huge number down
    // to one that looks valid.
    if (f.number == 0 || (key >> 3) > 0x1FFFFFFFULL)
      return std::unexpected(damaged("a field has no valid number"));
    switch (f.type) {
      case 0: {
        QUOR_TRY(f.varint, varint());
        return f;
      }
      case 1: return skip(8, f);
      case 5: return skip(4, f);
      case 2: {
        QUOR_TRY(const std::uint64_t length, varint());
        // Compared with what is left rather than added to at_, and in 64 bits, before the length
        // is narrowed to size_t.
        if (length > bytes_.size() - at_)
          return std::unexpected(damaged("a field runs past the end of the file"));
        f.payload = bytes_.subspan(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return f;
      }
      default: return std::unexpected(damaged("a field has a wire type the format does not use"));
    }
  }

 private:
  // Reads seven bits per byte, lowest group first, until a byte without the high bit: AC 02 gives
  // 0x2C + (2 << 7) = 300.
  Result<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at_ >= bytes_.size()) return std::unexpected(damaged("it ends in the middle of a number"));
      const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
      // The tenth byte lands at shift 63, where one bit of the 64 is left, so a larger payload
      // would lose bits.
      if (shift == 63 && (b & 0x7EU) != 0) return std::unexpected(damaged("a number is too long"));
      value |= static_cast<std::uint64_t>(b & 0x7FU) << shift;
      if ((b & 0x80U) == 0) return value;
    }
    // Reached when the tenth byte still announces another one.
    return std::unexpected(damaged("a number is too long"));
  }

  Result<Field> skip(std::size_t n, Field f) {
    if (n > bytes_.size() - at_) return std::unexpected(damaged("a field runs past the end of the file"));
    at_ += n;
    return f;
  }

  std::span<const std::byte> bytes_;
  // Never passes bytes_.size(), which keeps the subtractions in next() and skip() from wrapping
  // below zero.
  std::size_t at_ = 0;
};

// Copies the text, so names and metadata outlive the file's bytes.
std::string text_of(std::span<const std::byte> payload) { return std::string(bytes::as_text(payload)); }

// TensorShapeProto.Dimension: 1 dim_value (int64), 2 dim_param (text).
Result<std::int64_t> read_dimension(std::span<const std::byte> bytes) {
  Wire w(bytes);
  // Stays -1 when the dimension carries a name, or nothing, instead of a size.
  std::int64_t size = -1;
  while (!w.done()) {
    QUOR_TRY(auto f, w.next());
    if (f.number == 1 && f.type == 0) {
      const auto v = static_cast<std::int64_t>(f.varint);
      size = v > 0 ? v : -1;  // 0 or negative sizes mean "open" to every reader we know
    }
  }
  return size;
}

// ValueInfoProto: 1 name, 2 type; TypeProto: 1 tensor_type; TypeProto.Tensor: 1 elem_type,
// 2 shape; TensorShapeProto: 1 dim.
Result<Declared> read_value_info(std::span<const std::byte> bytes) {
  Declared d;
  Wire w(bytes);
  while (!w.done()) {
    QUOR_TRY(auto f, w.next());
    // A known number with another wire type is passed over, not refused; the same holds for the
    // tests below.
    if (f.number == 1 && f.type == 2) d.name = text_of(f.payload);
    if (f.number != 2 || f.type != 2) continue;
    Wire type(f.payload);
    while (!type.done()) {
      QUOR_TRY(auto t, type.next());
      if (t.number != 1 || t.type != 2) continue;
      Wire tensor(t.payload);
      while (!tensor.done()) {
        QUOR_TRY(auto e, tensor.next());
        if (e.number == 1 && e.type == 0) d.element_type = static_cast<std::int32_t>(e.varint);
        if (e.number != 2 || e.type != 2) continue;
        // Set even when no dimension follows, which tells an empty shape apart from one the file
        // never declares.
        d.shape_known = true;
        // A repeated shape field replaces the earlier one instead of adding its dimensions to it.
        d.shape.clear();
        Wire shape(e.payload);
        while (!shape.done()) {
          QUOR_TRY(auto s, shape.next());
          if (s.number != 1 || s.type != 2) continue;
          QUOR_TRY(auto size, read_dimension(s.payload));
          if (d.shape.size() >= 32) return std::unexpected(damaged("a tensor has too many dimensions"));
          d.shape.push_back(size);
        }
      }
    }
  }
  return d;
}

// TensorProto: 8 name.
Result<std::string> read_initializer_name(std::span<const std::byte> bytes) {
  Wire w(bytes);
  std::string name;
  while (!w.done()) {
    QUOR_TRY(auto f, w.next());
    if (f.number == 8 && f.type == 2) name = text_of(f.payload);
  }
  return name;
}

// Writes a shape for error sentences, with open dimensions as "any": {1, -1, 8} becomes "[1, any,
// 8]".
std::string shape_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += shape[i] < 0 ? std::string("any") : std::to_string(shape[i]);
  }
  return out + "]";
}

// StringStringEntryProto: 1 key, 2 value.
Result<std::pair<std::string, std::string>> read_entry(std::span<const std::byte> bytes) {
  Wire w(bytes);
  std::pair<std::string, std::string> entry;
  while (!w.done()) {
    QUOR_TRY(auto f, w.next());
    if (f.number == 1 && f.type == 2) entry.first = text_of(f.payload);
    if (f.number == 2 && f.type == 2) entry.second = text_of(f.payload);
  }
  return entry;
}

}  // namespace

Result<Graph> read_graph(std::span<const std::byte> bytes) {
  // ModelProto: 7 graph, 14 metadata_props. GraphProto: 5 initializer, 11 input, 12 output.
  Wire model(bytes);
  // Only remembered here and walked after the loop; if the field is repeated, the last one counts.
  std::optional<std::span<const std::byte>> graph_bytes;
  Graph graph;
  while (!model.done()) {
    QUOR_TRY(auto f, model.next());
    if (f.number == 7 && f.type == 2) graph_bytes = f.payload;
    if (f.number == 14 && f.type == 2) {
      QUOR_TRY(auto entry, read_entry(f.payload));
      graph.metadata.push_back(std::move(entry));
    }
  }
  if (!graph_bytes) return std::unexpected(QuorError::message("The model file holds no network."));
  std::vector<Declared> inputs;
  std::set<std::string> initialisers;
  Wire w(*graph_bytes);
  while (!w.done()) {
    QUOR_TRY(auto f, w.next());
    if (f.type != 2) continue;
    if (f.number == 5) {
      QUOR_TRY(auto name, read_initializer_name(f.payload));
      initialisers.insert(std::move(name));
    } else if (f.number == 11) {
      QUOR_TRY(auto d, read_value_info(f.payload));
      inputs.push_back(std::move(d));
    } else if (f.number == 12) {
      QUOR_TRY(auto d, read_value_info(f.payload));
      graph.outputs.push_back(std::move(d));
    }
  }
  // Filtered after the whole graph is read, since an initialiser may come later in the file than
  // the input of the same name.
  for (auto& d : inputs)
    if (!initialisers.contains(d.name)) graph.inputs.push_back(std::move(d));
  if (graph.inputs.empty() || graph.outputs.empty())
    return std::unexpected(QuorError::message("The model file's network has no inputs or no outputs."));
  for (const auto* list : {&graph.inputs, &graph.outputs})
    for (const auto& d : *list)
      if (d.name.empty()) return std::unexpected(damaged("an input or output has no name"));
  return graph;
}

// The networks of one model: built from the same bytes, each used by one run at a time.
class Pool {
 public:
  // The body reads the member graph_, because the parameter has been moved from by then. The limit
  // must be at least 1, or a lease with nothing idle would wait for ever.
  Pool(std::vector<std::byte> bytes, Graph graph, std::size_t limit)
      : bytes_(std::move(bytes)), graph_(std::move(graph)), limit_(limit) {
    for (const auto& d : graph_.outputs) output_names_.push_back(d.name);
  }

  const Graph& graph() const noexcept { return graph_; }

  // Includes networks still being built by lease(), which takes its place in the count before the
  // build starts.
  std::size_t built() const {
    std::lock_guard lock(mutex_);
    return built_;
  }

  // Builds one network and runs it once on zeros (when every input's shape is known), so that
  // a network is never lent before it has run.
  Result<std::unique_ptr<cv::dnn::Net>> build() const {
    try {
      auto net = std::make_unique<cv::dnn::Net>(
          cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
      if (net->empty())
        return std::unexpected(QuorError::message("The model file's network couldn't be built."));
      // These settings come before the warm-up, so that it runs the network in the same
      // configuration as later runs.
      net->enableFusion(false);
      net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      bool all_known = true;
      // One open dimension is enough to skip the warm-up: {1, -1, 8} gives no size to allocate,
      // while the same input fixed to {1, 10, 8} does.
      for (const auto& d : graph_.inputs)
        all_known = all_known && std::ranges::all_of(d.shape, [](std::int64_t s) { return s > 0; });
      if (all_known) {
        std::vector<cv::Mat> zeros;
        for (const auto& d : graph_.inputs) {
          std::vector<int> sizes(d.shape.begin(), d.shape.end());
          zeros.emplace_back(static_cast<int>(sizes.size()), sizes.data(), CV_32F, cv::Scalar(0));
          net->setInput(zeros.back(), d.name);
        }
        std::vector<cv::Mat> outs;
        // The results are dropped; what counts is that a network which cannot run throws here and
        // is refused at build time.
        net->forward(outs, output_names_);
      }
      return net;
    } catch (const cv::Exception& e) {
      // cv::Exception derives from std::exception, so its handler has to stand first or the
      // general one would take it.
      return std::unexpected(
          QuorError::message(fmt::format("The model file's network couldn't be built: {}.", e.msg)));
    } catch (const std::exception& e) {
      return std::unexpected(
          QuorError::message(fmt::format("The model file's network couldn't be built: {}.", e.what())));
    }
  }

  // For a network built outside lease(), which is why it raises the count itself. A leased network
  // is already counted and must return through give_back(), or it would be counted twice.
  void adopt(std::unique_ptr<cv::dnn::Net> net) {
    std::lock_guard lock(mutex_);
    ++built_;
    idle_.push_back(std::move(net));
  }

  Result<std::vector<Output>> run(std::span<const Input> inputs) {
    // Comes before the lease, so a refused input neither waits for a network nor occupies one.
    QUOR_TRY_VOID(check(inputs));
    QUOR_TRY(auto net, lease());
    // Kept as a Result and not unwrapped: leaving early here would lose the network while built_
    // still counts it, and with a limit of 1 the next run would wait for ever.
    auto result = run_on(*net, inputs);
    give_back(std::move(net));
    return result;
  }

 private:
  // Works in two passes: the first finds declared inputs that are missing or given twice, the
  // second finds names the network lacks and shapes or value counts that do not match.
  Result<void> check(std::span<const Input> inputs) const {
    for (const auto& d : graph_.inputs) {
      const auto given = std::ranges::count_if(inputs, [&](const Input& i) { return i.name == d.name; });
      if (given != 1)
        return std::unexpected(QuorError::message(fmt::format(
            "The network needs its input \"{}\" exactly once; it was given {} times.", d.name, given)));
    }
    for (const auto& in : inputs) {
      const auto it =
          std::ranges::find_if(graph_.inputs, [&](const Declared& d) { return d.name == in.name; });
      if (it == graph_.inputs.end())
        return std::unexpected(
            QuorError::message(fmt::format("The network has no input named \"{}\".", in.name)));
      // The rank is settled first because the loop indexes the declared shape with k; once fits is
      // false, that lookup is no longer made.
      bool fits = !it->shape_known || in.shape.size() == it->shape.size();
      std::uint64_t count = 1;
      for (std::size_t k = 0; k < in.shape.size(); ++k) {
        const std::int64_t s = in.shape[k];
        if (s <= 0 || s > (1LL << 31)) fits = false;
        if (fits && it->shape_known && it->shape[k] > 0 && it->shape[k] != s) fits = false;
        if (fits) count *= static_cast<std::uint64_t>(s);
        if (count > (1ULL << 34)) fits = false;
      }
      // An empty shape skips the loop and leaves count at 1, so it needs a refusal of its own.
      if (in.shape.empty()) fits = false;
      if (!fits)
        return std::unexpected(
            QuorError::message(fmt::format("The network's input \"{}\" takes the shape {}, not {}.", in.name,
                                           shape_text(it->shape), shape_text(in.shape))));
      // The matrix in run_on() takes its extent from the shape alone, so the number of values has
      // to be matched here: {1, 3} with two values would otherwise make it read a third.
      if (count != in.values.size())
        return std::unexpected(
            QuorError::message(fmt::format("The network's input \"{}\" of shape {} holds {} values, not {}.",
                                           in.name, shape_text(in.shape), count, in.values.size())));
    }
    return {};
  }

  // Hands out an idle network if there is one, builds a new one while the limit allows, and
  // otherwise waits. The caller owns the network until give_back().
  Result<std::unique_ptr<cv::dnn::Net>> lease() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Tested again after each wake-up, since another thread may have taken the network first, or
      // the wake-up may be spurious.
      if (!idle_.empty()) {
        auto net = std::move(idle_.back());
        idle_.pop_back();
        return net;
      }
      if (built_ < limit_) break;
      freed_.wait(lock);
    }
    // The place is taken before the lock is released. With a limit of 3 and two built, the first
    // thread makes it 3 and the next one waits instead of building a fourth.
    ++built_;
    // Building parses and may run the whole network, so others can lease and give back meanwhile.
    lock.unlock();
    auto net = build();
    if (!net) {
      lock.lock();
      // Gives the place back after a failed build and wakes one waiter, which then finds room and
      // tries a build itself. The error goes to this caller alone.
      --built_;
      freed_.notify_one();
    }
    return net;
  }

  // One returned network can serve one waiter, hence a single wake-up. The count stays as it is,
  // because the network still exists.
  void give_back(std::unique_ptr<cv::dnn::Net> net) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(net));
    }
    freed_.notify_one();
  }

  Result<std::vector<Output>> run_on(cv::dnn::Net& net, std::span<const Input> inputs) const {
    try {
      // The network reads its inputs during forward; the blobs must live until then.
      std::vector<cv::Mat> blobs;
      blobs.reserve(inputs.size());
      for (const auto& in : inputs) {
        std::vector<int> sizes(in.shape.begin(), in.shape.end());
        // Wraps the caller's floats without copying. The const_cast is there because the
        // constructor takes a mutable pointer; the view is only read, by the clone on the next
        // line.
        cv::Mat view(static_cast<int>(sizes.size()), sizes.data(), CV_32F,
                     const_cast<float*>(in.values.data()));
        blobs.push_back(view.clone());
        net.setInput(blobs.back(), std::string(in.name));
      }
      std::vector<cv::Mat> outs;
      // Asking by name fixes the order, so outs[i] belongs to output_names_[i] in the loop below.
      net.forward(outs, output_names_);
      if (outs.size() != output_names_.size())
        return std::unexpected(QuorError::message(fmt::format(
            "The network gave {} outputs where its file declares {}.", outs.size(), output_names_.size())));
      std::vector<Output> result;
      result.reserve(outs.size());
      for (std::size_t i = 0; i < outs.size(); ++i) {
        const cv::Mat& m = outs[i];
        if (m.depth() != CV_32F)
          return std::unexpected(QuorError::message(
              fmt::format("The network's output \"{}\" is not made of 32-bit floats.", output_names_[i])));
        // The copy below reads one unbroken run of floats, which a matrix with gaps between its
        // rows does not offer; a clone is packed.
        const cv::Mat dense = m.isContinuous() ? m : m.clone();
        Output o;
        o.name = output_names_[i];
        for (int k = 0; k < dense.dims; ++k) o.shape.push_back(dense.size[k]);
        const auto* p = dense.ptr<float>();
        // total() counts elements, each of which holds channels() floats.
        o.values.assign(p, p + dense.total() * static_cast<std::size_t>(dense.channels()));
        result.push_back(std::move(o));
      }
      return result;
    } catch (const cv::Exception& e) {
      return std::unexpected(QuorError::message(fmt::format("The network couldn't run: {}.", e.msg)));
    } catch (const std::exception& e) {
      return std::unexpected(QuorError::message(fmt::format("The network couldn't run: {}.", e.what())));
    }
  }

  // Kept for the life of the pool, because each build() parses them anew.
  std::vector<std::byte> bytes_;
  Graph graph_;
  std::vector<std::string> output_names_;
  std::size_t limit_;
  // Guards idle_ and built_; the members above are set in the constructor and then only read.
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  // Networks not in use. One that is lent out is owned by its run and absent from here.
  std::vector<std::unique_ptr<cv::dnn::Net>> idle_;
  // Idle, lent and under construction together, so it can exceed the size of idle_.
  std::size_t built_ = 0;
};

Result<Network> Network::from_bytes(std::span<const std::byte> bytes, const Options& options) {
  QUOR_TRY(auto graph, read_graph(bytes));
  for (const auto& d : graph.inputs) {
    // A type the file leaves out is 0 and is refused as well. Output types are not looked at here
    // but when a run returns them.
    if (d.element_type != kFloat)
      return std::unexpected(QuorError::message(fmt::format(
          "The network's input \"{}\" does not take 32-bit floats, which is all Zelv feeds.", d.name)));
  }
  for (const auto& [name, shape] : options.fixed) {
    const auto it = std::ranges::find_if(graph.inputs, [&](const Declared& d) { return d.name == name; });
    if (it == graph.inputs.end())
      return std::unexpected(QuorError::message(fmt::format("The network has no input named \"{}\".", name)));
    // Equal rank comes first, as it makes the index below valid. Against a declared {1, -1, 8},
    // {1, 10, 8} fits, and {1, 10, 9} fails at k = 2.
    bool fits = !it->shape_known || it->shape.size() == shape.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k)
      fits = shape[k] > 0 && (!it->shape_known || it->shape[k] < 0 || it->shape[k] == shape[k]);
    if (!fits)
      return std::unexpected(
          QuorError::message(fmt::format("The network's input \"{}\" takes the shape {}, not {}.", name,
                                         shape_text(it->shape), shape_text(shape))));
    // Written into the graph the pool receives, so that the warm-up and the check of each run use
    // the fixed sizes. A second entry for the same name is then measured against this one.
    it->shape = shape;
    it->shape_known = true;
  }
  std::size_t limit = options.pool;
  // hardware_concurrency() may return 0 when the number is unknown, and the pool needs a limit of
  // at least 1.
  if (limit == 0) limit = std::max(1U, std::thread::hardware_concurrency());
  // The bytes are copied, as the pool outlives the span it was given.
  auto pool =
      std::make_shared<Pool>(std::vector<std::byte>(bytes.begin(), bytes.end()), std::move(graph), limit);
  // Built now rather than on the first run, so that a file OpenCV rejects fails at load.
  QUOR_TRY(auto first, pool->build());
  pool->adopt(std::move(first));
  return Network(std::move(pool));
}

Result<Network> Network::load(const std::filesystem::path& path, const Options& options) {
  QUOR_TRY(auto bytes,
           files::read_whole(path, kMaxModelBytes, "That model file is too large for Zelv to read."));
  return from_bytes(bytes, options);
}

const Graph& Network::graph() const noexcept { return pool_->graph(); }

Result<std::vector<Output>> Network::run(std::span<const Input> inputs) const { return pool_->run(inputs); }

std::size_t Network::built() const noexcept { return pool_->built(); }

std::optional<std::filesystem::path> model_path_from_environment(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  // A variable set to nothing counts as unset; the null test has to come before the pointer is
  // read.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace quor_core::onnx
