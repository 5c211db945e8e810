/*
 * Decodes the bytes written to the display's SPI node into panel state, frame memory and
 * transcript lines. The command/data line decides whether bytes start commands or feed the open
 * one. A command waits with its parameters until the next command, an ioctl, a held-off write or
 * Flush ends it; Apply then carries it out and logs it. Pixels are stored as they arrive and
 * summed up later by EndStream. One mutex guards this state, and methods that need GPIO levels
 * read them before locking it.
 */
#include "panel.h"

#include <cstdio>

#include "png/png_writer.h"

namespace ptsim {

namespace {

// DCS commands the panel acts on.
constexpr uint8_t kSoftReset = 0x01;
constexpr uint8_t kEnterSleepMode = 0x10;
constexpr uint8_t kExitSleepMode = 0x11;
constexpr uint8_t kSetDisplayOff = 0x28;
constexpr uint8_t kSetDisplayOn = 0x29;
constexpr uint8_t kSetColumnAddress = 0x2A;
constexpr uint8_t kSetPageAddress = 0x2B;
constexpr uint8_t kWriteMemoryStart = 0x2C;
constexpr uint8_t kSetAddressMode = 0x36;
constexpr uint8_t kSetPixelFormat = 0x3A;
// Manufacturer commands start here; the panel keeps their values as sent.
constexpr uint8_t kFirstManufacturer = 0xB0;

// The one address mode bit that changes the colours read back; the other bits are kept and shown
// in State.
constexpr uint8_t kAddressModeBgr = 0x08;
// Three bytes a pixel, of which the top six bits count.
constexpr uint8_t kFormat18Bit = 0x66;
constexpr uint8_t kFormat16Bit = 0x55;

struct CommandInfo {
  uint8_t command;
  int params;  // parameters the panel takes
  const char* name;
};

// The parameter counts are exact: Apply does not carry out a command with parameters when it got
// more or fewer. Memory write has 0 because its data go to StorePixels instead of the parameter
// list.
const CommandInfo kCommands[] = {
    {kSoftReset, 0, "soft reset"},          {kEnterSleepMode, 0, "enter sleep mode"},
    {kExitSleepMode, 0, "exit sleep mode"}, {kSetDisplayOff, 0, "display off"},
    {kSetDisplayOn, 0, "display on"},       {kSetColumnAddress, 4, "column address"},
    {kSetPageAddress, 4, "page address"},   {kWriteMemoryStart, 0, "memory write"},
    {kSetAddressMode, 1, "address mode"},   {kSetPixelFormat, 1, "pixel format"},
};

// Null for a command without a row, manufacturer commands included; Apply tells those apart by
// their number.
const CommandInfo* Find(uint8_t command) {
  for (const CommandInfo& c : kCommands) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

std::string HexByte(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string Plural(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Six bits widened back to eight, so that full intensity stays full.
uint8_t Widen(uint8_t six) { return static_cast<uint8_t>(six | (six >> 6)); }

}  // namespace

// Three bytes a pixel, row by row: 480 x 320 x 3 = 460800 bytes, black at the start.
Panel::Panel(Transcript* transcript, LineLevel level)
    : NodeDevice(kNode),
      transcript_(transcript),
      level_(std::move(level)),
      memory_(static_cast<size_t>(kWidth) * kHeight * 3, 0) {}

long Panel::Ioctl(unsigned long request, unsigned long arg) {
  std::lock_guard<std::mutex> lock(mu_);
  // Ends the open command first, so that its transcript line precedes the ioctl's. This closes a
  // memory write too: data after the ioctl need a new command.
  Apply();
  Note("ioctl " + std::to_string(request) + " arg " + std::to_string(arg));
  return 0;
}

void Panel::LineChanged(int line, int level) {
  // A low line announces a command, so the parameters of the one before are complete and can take
  // effect now. Flush reads no GPIO level, which keeps this usable from a listener of the locked
  // driver.
  if (line == kCommandDataLine && level == 0) Flush();
}

// The lines are read before the panel's lock is taken: the GPIO driver holds
// its own lock while it hands the panel what the SPI node buffered.
void Panel::Write(const uint8_t* bytes, size_t n) {
  WriteAt(bytes, n, level_(kCommandDataLine) != 0, level_(kEnableLine) != 0);
}

// The levels are passed in as they were when the bytes were sent. Held-off writes still count in
// the totals and are still recorded.
void Panel::WriteAt(const uint8_t* bytes, size_t n, bool data, bool held_off) {
  std::lock_guard<std::mutex> lock(mu_);
  ++writes_;
  bytes_ += n;
  if (recording_) recorded_.push_back(RawWrite{data, std::vector<uint8_t>(bytes, bytes + n)});
  if (held_off) {
    if (stray_ != Stray::kHeldOff) {
      // Closes the open command and any other stray run before this one begins, so each run is
      // reported with its own cause. Later held-off writes just add to the counts.
      Apply();
      stray_ = Stray::kHeldOff;
    }
    stray_bytes_ += n;
    ++stray_writes_;
    return;
  }
  // The panel is on again: the lost bytes are reported before the new ones are decoded. The
  // command from before the gap was closed then, so data need a new one.
  if (stray_ == Stray::kHeldOff) EndStream();
  if (!data) {
    // Each byte is a command of its own here; parameters come with the line high. Two bytes 11 29
    // thus leave sleep mode, then open "display on".
    for (size_t i = 0; i < n; ++i) StartCommand(bytes[i]);
    return;
  }
  TakeData(bytes, n);
}

void Panel::StartCommand(uint8_t command) {
  // Must run before command_ and params_ are overwritten, as it carries out the previous command
  // from them.
  Apply();
  have_command_ = true;
  command_ = command;
  params_.clear();
  if (command == kWriteMemoryStart) {
    writing_ = true;
    // A memory write begins at the window's first pixel, wherever the last one stopped, and with
    // no bytes left from a broken pixel.
    col_ = col_start_;
    page_ = page_start_;
    partial_n_ = 0;
    stream_bytes_ = stream_writes_ = lost_pixels_ = 0;
  } else {
    writing_ = false;
  }
}

// Data go to the pixels of a memory write or the parameters of another open command, and count as
// stray with neither. Parameters may be spread over several writes; they are gathered until the
// command ends.
void Panel::TakeData(const uint8_t* bytes, size_t n) {
  if (have_command_ && command_ == kWriteMemoryStart) {
    StorePixels(bytes, n);
    stream_bytes_ += n;
    ++stream_writes_;
    return;
  }
  if (have_command_) {
    params_.insert(params_.end(), bytes, bytes + n);
    return;
  }
  // No held-off run can be open here, since WriteAt ended it, so the counts belong to this cause
  // alone.
  stray_ = Stray::kNoCommand;
  stray_bytes_ += n;
  ++stray_writes_;
}

void Panel::StorePixels(const uint8_t* bytes, size_t n) {
  // Two bytes for the 16-bit format and three for any other value, including those Apply flags as
  // not modelled.
  const size_t per_pixel = pixel_format_ == kFormat16Bit ? 2 : 3;
  for (size_t i = 0; i < n; ++i) {
    // A pixel may be split between writes: its first bytes wait in partial_ until the rest arrive.
    partial_[partial_n_++] = bytes[i];
    if (partial_n_ < per_pixel) continue;
    partial_n_ = 0;
    uint8_t rgb[3];
    if (per_pixel == 2) {  // 5-6-5 bits, kept as the top bits of each byte
      rgb[0] = static_cast<uint8_t>(partial_[0] & 0xF8);
      // Green straddles the bytes, three bits in each: 07 E0 gives E0 | 1C = FC, with red and blue
      // 0.
      rgb[1] = static_cast<uint8_t>(((partial_[0] << 5) | (partial_[1] >> 3)) & 0xFC);
      rgb[2] = static_cast<uint8_t>((partial_[1] << 3) & 0xF8);
    } else {
      for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>(partial_[k] & 0xFC);
    }
    // The window comes from the program and may reach past the memory, so the position is tested
    // before it becomes an index. A pixel outside is counted, and the position still moves on,
    // which keeps the following pixels in place.
    if (col_ < kWidth && page_ < kHeight) {
      uint8_t* p = &memory_[(static_cast<size_t>(page_) * kWidth + col_) * 3];
      p[0] = rgb[0];
      p[1] = rgb[1];
      p[2] = rgb[2];
      drawn_ = true;
    } else {
      ++lost_pixels_;
    }
    // Along the row to the window's last column, then the next row; past the
    // last row the panel starts over at the window's first.
    if (col_ == col_end_ || col_start_ > col_end_) {
      col_ = col_start_;
      page_ = (page_ == page_end_ || page_start_ > page_end_) ? page_start_
                                                              : static_cast<uint16_t>(page_ + 1);
    } else {
      ++col_;
    }
  }
}

// The command received so far takes effect and goes to the transcript.
void Panel::Apply() {
  // Before the early return, because stray bytes can be waiting without any open command; their
  // report also has to precede this command's line.
  EndStream();
  if (!have_command_) return;
  // A second Apply in a row then finds nothing to do, and data that follow without a new command
  // are stray.
  have_command_ = false;
  const uint8_t c = command_;
  const std::vector<uint8_t>& p = params_;
  std::string line = "cmd " + HexByte(c);
  for (uint8_t b : p) line += " " + HexByte(b);
  if (c == kWriteMemoryStart) {
    // Its pixels were summarised by EndStream, which ended the memory write.
    return;
  }
  const CommandInfo* info = Find(c);
  if (info == nullptr) {
    if (c >= kFirstManufacturer) {
      // Replaces the values of an earlier command with the same number. They are shown by State
      // and change nothing else.
      manufacturer_[c] = p;
      Note(line + "    manufacturer " + HexByte(c));
    } else {
      Note(line);
      Flag("command " + HexByte(c) + " is not one this panel takes");
    }
    return;
  }
  std::string meaning = info->name;
  const bool complete = static_cast<int>(p.size()) == info->params;
  // Commands without parameters act whatever bytes follow them.
  if (complete || info->params == 0) {
    switch (c) {
      case kSoftReset:
        // Back to sleeping, dark, 18-bit and the full window. The frame memory and the
        // manufacturer values survive.
        asleep_ = true;
        display_on_ = false;
        address_mode_ = 0x00;
        pixel_format_ = kFormat18Bit;
        col_start_ = 0;
        col_end_ = kWidth - 1;
        page_start_ = 0;
        page_end_ = kHeight - 1;
        break;
      case kEnterSleepMode: asleep_ = true; break;
      case kExitSleepMode: asleep_ = false; break;
      case kSetDisplayOff: display_on_ = false; break;
      case kSetDisplayOn: display_on_ = true; break;
      case kSetColumnAddress:
      case kSetPageAddress: {
        // High byte first: 00 00 01 DF is the range 0..479. The four parameters are there, since a
        // command with a wrong count does not get here. No limit is applied; StorePixels copes
        // with a range that is too large or reversed.
        const uint16_t first = static_cast<uint16_t>(p[0] << 8 | p[1]);
        const uint16_t last = static_cast<uint16_t>(p[2] << 8 | p[3]);
        (c == kSetColumnAddress ? col_start_ : page_start_) = first;
        (c == kSetColumnAddress ? col_end_ : page_end_) = last;
        meaning += " " + std::to_string(first) + ".." + std::to_string(last);
        break;
      }
      case kSetAddressMode: address_mode_ = p[0]; break;
      case kSetPixelFormat: pixel_format_ = p[0]; break;
      default: break;
    }
  }
  Note(line + "    " + meaning);
  // The note goes out before the flag, so that a complaint follows the line it is about.
  if (!complete) {
    if (info->params == 0)
      Flag(meaning + " takes no parameters: " + Plural(p.size(), "byte") +
           " of data with no memory write started; ignored");
    else
      Flag(meaning + " needs " + std::to_string(info->params) + " parameters, got " +
           std::to_string(p.size()) + "; not applied");
  } else if (c == kSetPixelFormat && p[0] != kFormat18Bit && p[0] != kFormat16Bit) {
    Flag("pixel format " + HexByte(p[0]) + " is not modelled; pixels are taken as 18-bit");
  }
}

// Ends a pixel stream or a run of stray bytes in the transcript.
void Panel::EndStream() {
  // Counts restart after each summary, so a memory write that goes on afterwards gets another one
  // for its further pixels. With nothing to report this does nothing.
  if (stream_writes_ > 0) {
    std::string line =
        "pixels " + Plural(stream_bytes_, "byte") + " in " + Plural(stream_writes_, "write");
    Note(line);
    if (partial_n_ != 0)
      Flag("pixel stream ends inside a pixel (" + Plural(partial_n_, "byte") + " left over)");
    if (lost_pixels_ != 0)
      Flag(Plural(lost_pixels_, "pixel") + " outside the 480x320 frame memory dropped");
    stream_bytes_ = stream_writes_ = lost_pixels_ = 0;
    partial_n_ = 0;
  }
  if (stray_ != Stray::kNone) {
    const std::string what = Plural(stray_bytes_, "byte") + " in " + Plural(stray_writes_, "write");
    if (stray_ == Stray::kHeldOff)
      Flag(what + " while the enable line (GPIO 65) holds the panel off; lost");
    else
      Flag(what + " of data with no command or memory write started; ignored");
    stray_ = Stray::kNone;
    stray_bytes_ = stray_writes_ = 0;
  }
}

void Panel::Note(const std::string& text) {
  if (transcript_ != nullptr) transcript_->Add(EntryKind::kSpi, -1, {}, text);
}

// The "! " marks the line as a complaint in the transcript, and the count appears in State as
// "flagged".
void Panel::Flag(const std::string& what) {
  ++flags_;
  Note("! " + what);
}

void Panel::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  // A memory write stays open (more pixels may follow); its summary so far
  // goes out, and the command line of anything else.
  if (have_command_ && command_ == kWriteMemoryStart) {
    EndStream();
  } else {
    Apply();
  }
}

// Lit needs four things at once: the enable line low, the wake line high, sleep mode left and the
// display switched on. Flush locks the mutex itself and so has to finish before the lock here.
bool Panel::Lit() {
  Flush();  // a command still open (display on, say) takes effect first
  const bool powered = level_(kEnableLine) == 0 && level_(kWakeLine) != 0;
  std::lock_guard<std::mutex> lock(mu_);
  return powered && !asleep_ && display_on_;
}

// Gives 0xRRGGBB, and 0 outside the memory. The bytes are stored in the order sent and swapped on
// reading, so a changed address mode also recolours what is already drawn. The values keep their
// low two bits 0: full white reads as FCFCFC.
uint32_t Panel::MemoryPixel(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
  const uint8_t* p = &memory_[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3];
  // Without the BGR bit the glass shows the first byte as blue.
  const bool bgr = (address_mode_ & kAddressModeBgr) != 0;
  const uint8_t r = bgr ? p[0] : p[2], b = bgr ? p[2] : p[0];
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(p[1]) << 8 | b;
}

// Black unless the panel is lit. Otherwise the memory's colours are widened, so that FCFCFC there
// shows as FFFFFF here, and 80 becomes 82.
uint32_t Panel::ScreenPixel(int x, int y) {
  if (!Lit()) return 0;
  const uint32_t m = MemoryPixel(x, y);
  return static_cast<uint32_t>(Widen(static_cast<uint8_t>(m >> 16))) << 16 |
         static_cast<uint32_t>(Widen(static_cast<uint8_t>(m >> 8))) << 8 |
         Widen(static_cast<uint8_t>(m));
}

// State and pixels come from one hold of the lock and so belong together. Unlike Lit, this does
// not flush: a command still open is not reflected yet, and the transcript gains no line.
Panel::View Panel::Look(bool pixels) {
  View v;
  v.held_off = level_(kEnableLine) != 0;
  v.wake = level_(kWakeLine) != 0;
  std::lock_guard<std::mutex> lock(mu_);
  v.writes = writes_;
  v.asleep = asleep_;
  v.display_on = display_on_;
  v.lit = !v.held_off && v.wake && !asleep_ && display_on_;
  // Filled whether or not the panel is lit; the caller has to combine it with v.lit to get what is
  // seen.
  if (pixels) {
    const bool bgr = (address_mode_ & kAddressModeBgr) != 0;
    v.rgb.resize(memory_.size());
    for (size_t i = 0; i + 2 < memory_.size(); i += 3) {
      v.rgb[i] = Widen(bgr ? memory_[i] : memory_[i + 2]);
      v.rgb[i + 1] = Widen(memory_[i + 1]);
      v.rgb[i + 2] = Widen(bgr ? memory_[i + 2] : memory_[i]);
    }
  }
  return v;
}

// True from the first pixel stored inside the memory, whatever its colour; no command, soft reset
// included, clears it.
bool Panel::Drawn() {
  std::lock_guard<std::mutex> lock(mu_);
  return drawn_;
}

std::vector<uint8_t> Panel::Pixels(bool screen) {
  Flush();
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3, 0);
  // A dark screen leaves the buffer at zero, so it still gives a full-size black picture. The
  // frame memory is read whatever the panel's state.
  if (!screen || Lit()) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t m = MemoryPixel(x, y);
        uint8_t* out = &rgb[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3];
        out[0] = Widen(static_cast<uint8_t>(m >> 16));
        out[1] = Widen(static_cast<uint8_t>(m >> 8));
        out[2] = Widen(static_cast<uint8_t>(m));
      }
    }
  }
  return rgb;
}

// The choice between screen and memory is made in Pixels, so a saved file and the result of Png
// show the same content.
Result Panel::Save(const std::string& path, bool screen) {
  return WritePanelPng(path, kWidth, kHeight, Pixels(screen));
}

Result Panel::Png(bool screen, std::string* png) {
  const char* what = screen ? "the screen" : "the frame memory";
  return EncodePng(PanelPicture(kWidth, kHeight, Pixels(screen)),
                   {"", std::string("cannot encode ") + what, std::string("cannot encode ") + what},
                   png);
}

Result Panel::SaveScreen(const std::string& path) { return Save(path, true); }

Result Panel::SaveMemory(const std::string& path) { return Save(path, false); }

void Panel::Record(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  recording_ = on;
  // Cleared when recording stops as well as when it starts: fetch Recorded() before switching it
  // off.
  recorded_.clear();
}

std::vector<Panel::RawWrite> Panel::Recorded() {
  std::lock_guard<std::mutex> lock(mu_);
  return recorded_;
}

// Does not flush. The "state" control line does so first, so that a command still open shows its
// effect; the GPIO levels are read before the lock, as elsewhere.
std::string Panel::State() {
  const bool held_off = level_(kEnableLine) != 0;
  const bool lit = level_(kWakeLine) != 0;
  std::lock_guard<std::mutex> lock(mu_);
  std::string s;
  s += std::string("power ") + (held_off ? "held off (GPIO 65 high)" : "on (GPIO 65 low)") + "\n";
  s += std::string("wake line ") + (lit ? "high: lit" : "low: dark") + " (GPIO 64)\n";
  s += std::string("sleep ") + (asleep_ ? "in" : "out") + "\n";
  s += std::string("display ") + (display_on_ ? "on" : "off") + "\n";
  s += "address mode " + HexByte(address_mode_) +
       ((address_mode_ & kAddressModeBgr) != 0 ? " (BGR)" : " (RGB)") + "\n";
  s += "pixel format " + HexByte(pixel_format_) +
       (pixel_format_ == kFormat18Bit   ? " (18 bits)"
        : pixel_format_ == kFormat16Bit ? " (16 bits)"
                                        : " (not modelled)") +
       "\n";
  s += "window columns " + std::to_string(col_start_) + ".." + std::to_string(col_end_) + " rows " +
       std::to_string(page_start_) + ".." + std::to_string(page_end_) + "\n";
  // The position is where the next pixel would go.
  s += std::string("memory write ") +
       (writing_ ? "at column " + std::to_string(col_) + " row " + std::to_string(page_)
                 : "not started") +
       "\n";
  s += "manufacturer";
  if (manufacturer_.empty()) s += " none";
  for (const auto& [command, params] : manufacturer_) {
    s += " " + HexByte(command) + ":";
    for (uint8_t b : params) s += HexByte(b);
  }
  s += "\n";
  s += "writes " + std::to_string(writes_) + " bytes " + std::to_string(bytes_) + " flagged " +
       std::to_string(flags_) + "\n";
  return s;
}

std::string Panel::Help() const {
  return "panel state                    # power, wake line, sleep, display, address mode,\n"
         "                               #   pixel format, window, write position,\n"
         "                               #   manufacturer values, writes and flags\n"
         "panel screen FILE.png          # what the customer sees (black while the display\n"
         "                               #   is off, the panel sleeps or is held off)\n"
         "panel memory FILE.png          # the frame memory, whatever the panel's state\n"
         "panel pixel X Y                # \"screen RRGGBB memory RRGGBB\" of one pixel\n"
         "panel record on|off            # keep every SPI write with its line 61 level\n"
         "panel missing | panel present  # opening /dev/spiminilcd fails (ENOENT), or works\n";
}

Result Panel::Control(const Args& args) {
  // An empty line gives an empty verb, which matches nothing and ends at the usage text.
  const std::string verb = args.empty() ? "" : args[0];
  if (verb == "state" && args.size() == 1) {
    // Puts any pending command or pixel summary into the transcript before the state is taken.
    Flush();
    return Ok(State());
  }
  if ((verb == "screen" || verb == "memory") && args.size() == 2) {
    const Result r = verb == "screen" ? SaveScreen(args[1]) : SaveMemory(args[1]);
    if (!r.ok) return Error("panel " + verb + ": " + r.text);
    return Ok();
  }
  if (verb == "pixel" && args.size() == 3) {
    long x, y;
    // The range check keeps both values small enough for the casts to int below.
    if (!ParseInt(args[1], 0, kWidth - 1, &x) || !ParseInt(args[2], 0, kHeight - 1, &y))
      return Error("panel pixel: X is 0..479 and Y 0..319");
    Flush();
    const uint32_t screen = ScreenPixel(static_cast<int>(x), static_cast<int>(y));
    const uint32_t memory = MemoryPixel(static_cast<int>(x), static_cast<int>(y));
    char text[64];
    // Both values fit 24 bits, so each prints as exactly six digits. They can differ even on a lit
    // panel, as the screen's are widened.
    snprintf(text, sizeof text, "screen %06X memory %06X", screen, memory);
    return Ok(text);
  }
  if ((verb == "missing" || verb == "present") && args.size() == 1)
    return SetPresent(verb == "present", transcript_);
  // Another word than on or off falls through to the usage text and leaves the recording as it
  // was.
  if (verb == "record" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    Record(args[1] == "on");
    return Ok();
  }
  return Error(
      "panel: state | screen FILE.png | memory FILE.png | pixel X Y | record on|off | "
      "missing | present");
}

}  // namespace ptsim
