// JPEG through libjpeg-turbo. Every libjpeg call, and its setjmp, stays here.
#include <cstdio>  // jpeglib.h needs FILE declared

#include <jpeglib.h>
#include <jerror.h>
#include <sys/mman.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/decoders.hpp"

namespace glimbra::imaging {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void quiet(j_common_ptr) {}

// Ends the decode from inside the library as its own out-of-memory does.
[[noreturn]] void out_of_memory(j_common_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  fail(cinfo);
}

// Every scan of a progressive or multi-scan file is a pass over each block
// of its component, however few bytes it takes: a scan of nothing but an
// end-of-band run, or one whose data is missing altogether, costs about
// 12 ms on the largest frame the budget lets through, so a 10 kB file of
// 1,000 such scans held a worker for 14 seconds. Real encoders write few:
// libjpeg's progressive scripts have 6 scans for grey, 10 for colour and 18
// for CMYK, and a file of one scan per component has at most 4. A file with
// more than this is refused as its next scan starts, before any of that
// scan's data is read, so the most such a file costs is some 0.4 s.
constexpr int kMostScans = 32;

// The library calls its progress monitor before each step of its input,
// that is before every row of blocks and so as each scan starts.
void limit_scans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMostScans) fail(cinfo);
}

struct Source {
  jpeg_source_mgr base;
  BufferedReader* reader;
  JOCTET buffer[BufferedReader::kBufferSize];
};

void init_source(j_decompress_ptr) {}

// The end of the file before the last scanline means the file was cut: that
// is a failure, not a picture padded with grey. At the very end, an EOI that
// a writer left out is supplied.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<Source*>(cinfo->src);
  const std::size_t got = source->reader->read(source->buffer, sizeof source->buffer);
  if (got == 0) {
    const bool all_lines_out = cinfo->global_state != 0 && cinfo->output_height != 0 &&
                               cinfo->output_scanline >= cinfo->output_height;
    if (!all_lines_out) fail(reinterpret_cast<j_common_ptr>(cinfo));
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    source->base.next_input_byte = kEndOfImage;
    source->base.bytes_in_buffer = 2;
    return TRUE;
  }
  source->base.next_input_byte = source->buffer;
  source->base.bytes_in_buffer = got;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<Source*>(cinfo->src);
  while (count > 0) {
    if (static_cast<std::size_t>(count) <= source->base.bytes_in_buffer) {
      source->base.next_input_byte += count;
      source->base.bytes_in_buffer -= static_cast<std::size_t>(count);
      return;
    }
    count -= static_cast<long>(source->base.bytes_in_buffer);
    source->base.bytes_in_buffer = 0;
    fill_input_buffer(cinfo);
  }
}

void term_source(j_decompress_ptr) {}

// libjpeg's working memory, charged to the budget as the library asks for
// it: every allocation method of its memory manager passes through here, a
// request that what is left of the budget cannot cover ends the decode as
// the library's own out-of-memory does, and what a pool held goes back to
// the budget when the library frees that pool. The library's own methods do
// the allocating, except for the block arrays (below).
//
// An object is charged what the library takes from the system for it: its
// size rounded up to the library's alignment (32 bytes in libjpeg-turbo's
// SIMD builds; 64 here, so that the charge never falls short), and for a
// large object the pool header in front of it. Small objects share pools
// that the library gets a few kilobytes at a time; the spare room of those
// pools, some 20 kB in all, and the few objects made while the decompressor
// is created, before these methods are ours, are not charged.
//
// The whole-picture coefficient arrays of a progressive or multi-scan file:
// some 128 bytes for every 8 × 8 block of every component, tens of
// megabytes for a photo. The library would take them from malloc and zero
// them row by row; they are instead one anonymous mapping of our own, which
// the system hands out zeroed, in huge pages where it can, and which goes
// back whole when the picture is done. With several pictures decoded at
// once this saves most of the page faults that would otherwise dominate.
class LibraryMemory {
 public:
  explicit LibraryMemory(MemoryBudget& budget) : budget_(budget) {}
  ~LibraryMemory() {
    release_arrays();
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) release_pool(pool);
  }
  LibraryMemory(const LibraryMemory&) = delete;
  LibraryMemory& operator=(const LibraryMemory&) = delete;

  // Takes over the methods of a memory manager just created.
  void install(j_common_ptr cinfo) {
    library_ = *cinfo->mem;
    cinfo->client_data = this;
    jpeg_memory_mgr& mem = *cinfo->mem;
    mem.alloc_small = alloc_small;
    mem.alloc_large = alloc_large;
    mem.alloc_sarray = alloc_sarray;
    mem.alloc_barray = alloc_barray;
    mem.request_virt_sarray = request_virt_sarray;
    mem.request_virt_barray = request_virt_barray;
    mem.realize_virt_arrays = realize_virt_arrays;
    mem.access_virt_barray = access_virt_barray;
    mem.free_pool = free_pool;
    mem.self_destruct = self_destruct;
  }

 private:
  using Wide = unsigned __int128;  // no product of two sizes overflows it
  static constexpr Wide kAlignment = 64;
  static constexpr Wide kLargeHeader = 64;

  static constexpr Wide padded(Wide bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

  // What alloc_sarray and alloc_barray take: the table of row pointers, a
  // small object, then the rows in one large object (the library splits
  // them only past a gigabyte). Sample rows are padded to twice the
  // alignment, for the upsamplers that run over their end.
  static constexpr Wide array_bytes(Wide rows, Wide row_bytes) {
    return padded(rows * sizeof(void*)) + rows * row_bytes + kLargeHeader;
  }
  static constexpr Wide sample_row_bytes(JDIMENSION samples) {
    return (Wide{samples} * sizeof(JSAMPLE) + 2 * kAlignment - 1) / (2 * kAlignment) * (2 * kAlignment);
  }

  struct Array {
    bool requested = false;
    JDIMENSION blocks_per_row = 0;
    JDIMENSION rows = 0;
    JBLOCKARRAY row_pointers = nullptr;
  };

  static LibraryMemory& of(j_common_ptr cinfo) { return *static_cast<LibraryMemory*>(cinfo->client_data); }

  // Charges `bytes` to the pool they will be freed with. A pool that does
  // not exist is left to the library, which refuses it.
  void charge(j_common_ptr cinfo, int pool_id, Wide bytes) {
    if (pool_id < 0 || pool_id >= JPOOL_NUMPOOLS) return;
    if (bytes > budget_.remaining() || !budget_.charge(static_cast<std::uint64_t>(bytes))) {
      out_of_memory(cinfo);
    }
    charged_[pool_id] += static_cast<std::uint64_t>(bytes);
  }

  void release_pool(int pool_id) {
    budget_.release(charged_[pool_id]);
    charged_[pool_id] = 0;
  }

  static void* alloc_small(j_common_ptr cinfo, int pool_id, std::size_t bytes) {
    auto& self = of(cinfo);
    self.charge(cinfo, pool_id, padded(bytes));
    return self.library_.alloc_small(cinfo, pool_id, bytes);
  }

  static void* alloc_large(j_common_ptr cinfo, int pool_id, std::size_t bytes) {
    auto& self = of(cinfo);
    self.charge(cinfo, pool_id, padded(bytes) + kLargeHeader);
    return self.library_.alloc_large(cinfo, pool_id, bytes);
  }

  static JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int pool_id, JDIMENSION samples_per_row, JDIMENSION rows) {
    auto& self = of(cinfo);
    self.charge(cinfo, pool_id, array_bytes(rows, sample_row_bytes(samples_per_row)));
    return self.library_.alloc_sarray(cinfo, pool_id, samples_per_row, rows);
  }

  static JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int pool_id, JDIMENSION blocks_per_row, JDIMENSION rows) {
    auto& self = of(cinfo);
    self.charge(cinfo, pool_id, array_bytes(rows, Wide{blocks_per_row} * sizeof(JBLOCK)));
    return self.library_.alloc_barray(cinfo, pool_id, blocks_per_row, rows);
  }

  // Whole-picture sample arrays serve only colour quantizing and buffered
  // output, neither of which a decode here asks for; were one made, the
  // library would realize it whole in memory, as it has no backing store.
  static jvirt_sarray_ptr request_virt_sarray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                              JDIMENSION samples_per_row, JDIMENSION rows, JDIMENSION max_access) {
    auto& self = of(cinfo);
    self.charge(cinfo, pool_id, array_bytes(rows, sample_row_bytes(samples_per_row)));
    return self.library_.request_virt_sarray(cinfo, pool_id, pre_zero, samples_per_row, rows, max_access);
  }

  static jvirt_barray_ptr request_virt_barray(j_common_ptr cinfo, int pool_id, boolean, JDIMENSION blocks_per_row,
                                              JDIMENSION rows, JDIMENSION) {
    auto& self = of(cinfo);
    // A decompressor asks for one per component, before realizing them.
    if (pool_id != JPOOL_IMAGE || self.count_ == kMaxArrays || self.mapping_ != nullptr) fail(cinfo);
    Array& array = self.arrays_[self.count_++];
    array = {true, blocks_per_row, rows, nullptr};
    return reinterpret_cast<jvirt_barray_ptr>(&array);
  }

  // The block arrays come out zeroed, which is what a decompressor asks of
  // them.
  static void realize_virt_arrays(j_common_ptr cinfo) {
    auto& self = of(cinfo);
    self.library_.realize_virt_arrays(cinfo);
    if (self.count_ == 0 || self.mapping_ != nullptr) return;
    Wide bytes = 0;
    for (int i = 0; i < self.count_; ++i) {
      const Array& a = self.arrays_[i];
      bytes += Wide{a.rows} * sizeof(JBLOCKROW) + Wide{a.rows} * a.blocks_per_row * sizeof(JBLOCK);
    }
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    self.charge(cinfo, JPOOL_IMAGE, bytes);
    // Room to start the arrays on a huge-page boundary.
    const std::size_t length = static_cast<std::size_t>(bytes) + kHugePage;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) out_of_memory(cinfo);
    self.mapping_ = mapping;
    self.mapping_length_ = length;
    auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    ::madvise(reinterpret_cast<void*>(start), static_cast<std::size_t>(bytes), MADV_HUGEPAGE);
    // Blocks first, from the aligned start, as the library's SIMD code loads
    // them; the tables of row pointers after them.
    auto* blocks = reinterpret_cast<std::byte*>(start);
    std::byte* tables = blocks;
    for (int i = 0; i < self.count_; ++i) {
      tables += std::size_t{self.arrays_[i].rows} * self.arrays_[i].blocks_per_row * sizeof(JBLOCK);
    }
    for (int i = 0; i < self.count_; ++i) {
      Array& a = self.arrays_[i];
      a.row_pointers = reinterpret_cast<JBLOCKARRAY>(tables);
      tables += std::size_t{a.rows} * sizeof(JBLOCKROW);
      for (JDIMENSION r = 0; r < a.rows; ++r) {
        a.row_pointers[r] = reinterpret_cast<JBLOCKROW>(blocks);
        blocks += std::size_t{a.blocks_per_row} * sizeof(JBLOCK);
      }
    }
  }

  static JBLOCKARRAY access_virt_barray(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start_row,
                                        JDIMENSION rows, boolean) {
    auto* array = reinterpret_cast<Array*>(ptr);
    if (array->row_pointers == nullptr || start_row > array->rows || rows > array->rows - start_row) fail(cinfo);
    return array->row_pointers + start_row;
  }

  static void free_pool(j_common_ptr cinfo, int pool_id) {
    auto& self = of(cinfo);
    if (pool_id == JPOOL_IMAGE) self.release_arrays();
    self.library_.free_pool(cinfo, pool_id);
    if (pool_id >= 0 && pool_id < JPOOL_NUMPOOLS) self.release_pool(pool_id);
  }

  static void self_destruct(j_common_ptr cinfo) {
    auto& self = of(cinfo);
    self.release_arrays();
    self.library_.self_destruct(cinfo);
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) self.release_pool(pool);
  }

  // Their charge is the image pool's.
  void release_arrays() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapping_length_);
    mapping_ = nullptr;
    count_ = 0;
  }

  static constexpr int kMaxArrays = MAX_COMPONENTS;
  MemoryBudget& budget_;
  jpeg_memory_mgr library_{};
  std::uint64_t charged_[JPOOL_NUMPOOLS] = {};
  Array arrays_[kMaxArrays];
  int count_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapping_length_ = 0;
};

struct DecodeState {
  MemoryBudget* budget;
  PictureSink* sink;
  LibraryMemory* memory;
  jpeg_progress_mgr* scans;
  std::optional<SampleBuffer> cmyk_row;  // one CMYK line, converted to RGB into the sink's row
  bool cmyk = false;
  bool inverted = false;
};

// Adobe writes CMYK inverted (0 is full ink); without its marker the values
// are taken as stored.
void cmyk_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Out of line so that no C++ object lives in the frame that setjmp saves.
[[gnu::noinline]] bool start_picture(DecodeState& state, std::uint32_t width, std::uint32_t height,
                                     SampleLayout layout) {
  if (state.cmyk) {
    state.cmyk_row = SampleBuffer::allocate(std::size_t{width} * 4);
    if (!state.cmyk_row) return false;
  }
  return state.sink->start(width, height, layout);
}

bool run(jpeg_decompress_struct& cinfo, ErrorManager& errors, Source& source, DecodeState& state) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  state.memory->install(reinterpret_cast<j_common_ptr>(&cinfo));
  cinfo.src = &source.base;
  cinfo.progress = state.scans;
  jpeg_read_header(&cinfo, TRUE);

  SampleLayout layout = SampleLayout::Rgb8;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo.out_color_space = JCS_GRAYSCALE;
      layout = SampleLayout::Grey8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      state.cmyk = true;
      state.inverted = cinfo.saw_Adobe_marker;
      break;
    default: cinfo.out_color_space = JCS_RGB; break;
  }
  if (cinfo.image_width == 0 || cinfo.image_height == 0) return false;
  if (!state.budget->charge_samples(cinfo.image_width, cinfo.image_height, layout)) return false;
  if (state.cmyk && !state.budget->charge(std::uint64_t{cinfo.image_width} * 4)) return false;

  if (!start_picture(state, cinfo.image_width, cinfo.image_height, layout)) return false;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height) return false;
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::uint32_t y = cinfo.output_scanline;
    auto* row = reinterpret_cast<JSAMPLE*>(state.sink->row(y));
    JSAMPROW target = state.cmyk ? state.cmyk_row->as<JSAMPLE>() : row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) return false;
    if (state.cmyk) cmyk_to_rgb(target, row, cinfo.output_width, state.inverted);
    state.sink->row_written(y);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

bool decode_jpeg(BufferedReader& reader, MemoryBudget& budget, PictureSink& sink) {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = fail;
  errors.base.output_message = quiet;

  // Boxed: the buffer is large, and the source must not move.
  std::unique_ptr<Source> source(new (std::nothrow) Source{});
  if (!source) return false;
  source->base.init_source = init_source;
  source->base.fill_input_buffer = fill_input_buffer;
  source->base.skip_input_data = skip_input_data;
  source->base.resync_to_restart = jpeg_resync_to_restart;
  source->base.term_source = term_source;
  source->reader = &reader;

  LibraryMemory memory(budget);
  jpeg_progress_mgr scans{};
  scans.progress_monitor = limit_scans;
  DecodeState state{&budget, &sink, &memory, &scans, std::nullopt};
  const bool ok = run(cinfo, errors, *source, state);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

DecodeResult decode_jpeg(BufferedReader& reader, MemoryBudget& budget) {
  return decode_whole<decode_jpeg>(reader, budget);
}

}  // namespace glimbra::imaging
