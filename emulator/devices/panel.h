// The customer display's panel: the controller chip behind /dev/spiminilcd.
//
// It takes every SPI write together with the level that GPIO line 61 had at
// that moment (low: the bytes are commands, high: parameters or pixels), keeps
// the 480x320 frame memory, the window and write position, sleep, display-on,
// address mode and pixel format, and records the manufacturer commands. Lines
// 64 and 65 are read as the terminal wires them: 64 high lights the screen
// (low: dark), 65 high holds the panel off (writes are lost).
//
// The transcript gets one line per command with its parameters and one line
// per pixel stream; bytes the panel would not take are flagged with "!".
#ifndef PTSIM_DEVICES_PANEL_H
#define PTSIM_DEVICES_PANEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device.h"
#include "model.h"
#include "transcript.h"

namespace ptsim {

class Panel : public NodeDevice {
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 320;
  static constexpr int kCommandDataLine = 61;
  static constexpr int kWakeLine = 64;
  static constexpr int kEnableLine = 65;

  // `level` answers the present level (0 or 1) of a GPIO line.
  using LineLevel = std::function<int(int line)>;
  Panel(Transcript* transcript, LineLevel level);

  std::string name() const override { return "panel"; }
  Result Control(const Args& args) override;
  std::string Help() const override;

  static constexpr const char* kNode = "/dev/spiminilcd";

  // A device control request on the node: recorded, answered 0.
  long Ioctl(unsigned long request, unsigned long arg);
  long NodeIoctl(unsigned long request, unsigned long arg, int* err) override {
    *err = 0;
    return Ioctl(request, arg);
  }
  long NodeWrite(const uint8_t* bytes, size_t n, int* err) override {
    *err = 0;
    Write(bytes, n);
    return static_cast<long>(n);
  }
  // Every request is answered 0.
  std::vector<PostedIoctl> Posted() const override {
    return {PostedIoctl{PostedIoctl::kAnyRequest, 0, ~0ULL}};
  }
  // The GPIO driver calls this when a line changes; line 61 going low ends
  // what the panel was receiving, so the transcript shows each command where
  // the next one begins.
  void LineChanged(int line, int level);

  // One write on the SPI node, taken with line 61's present level.
  void Write(const uint8_t* bytes, size_t n);
  // The same with the levels given: line 61 high (`data`), line 65 high
  // (`held_off`). The SPI node's drain passes the levels it knows.
  void WriteAt(const uint8_t* bytes, size_t n, bool data, bool held_off);
  // Ends what is being received (a command's parameters, a pixel stream) in
  // the transcript; queries call it first.
  void Flush();

  // What the customer sees: the frame memory while the panel is on, awake,
  // lit and not held off; black otherwise. 0xRRGGBB with each colour widened
  // from the six bits the panel keeps.
  uint32_t ScreenPixel(int x, int y);
  // The frame memory as the panel holds it: each colour byte's top six bits,
  // 0xRRGGBB with the low two bits of each byte clear.
  uint32_t MemoryPixel(int x, int y);
  bool Drawn();
  // A look at the screen for a page that follows it, without ending what is
  // being received (the page looks often; the transcript stays as it is):
  // `writes` counts the SPI writes so far, `rgb` (with `pixels`) is the frame
  // memory widened as the screen shows it, 3 bytes a pixel, whether lit or not.
  struct View {
    uint64_t writes = 0;
    bool lit = false, asleep = true, display_on = false, wake = false, held_off = false;
    std::vector<uint8_t> rgb;
  };
  View Look(bool pixels);
  // Writes the screen (or the frame memory) as a PNG.
  Result SaveScreen(const std::string& path);
  Result SaveMemory(const std::string& path);
  // The same picture as PNG bytes, into *png, for a caller that writes it
  // itself (into an output folder, say).
  Result Png(bool screen, std::string* png);

  // Every write with its level, while recording is on (tests).
  struct RawWrite {
    bool data;
    std::vector<uint8_t> bytes;
  };
  void Record(bool on);
  std::vector<RawWrite> Recorded();

 private:
  bool Lit();  // takes mu_
  void Apply();
  void StartCommand(uint8_t command);
  void TakeData(const uint8_t* bytes, size_t n);
  void StorePixels(const uint8_t* bytes, size_t n);
  void EndStream();
  void Flag(const std::string& what);
  void Note(const std::string& text);
  std::string State();
  Result Save(const std::string& path, bool screen);
  std::vector<uint8_t> Pixels(bool screen);  // the picture Save writes, 3 bytes a pixel

  std::mutex mu_;
  Transcript* transcript_;
  LineLevel level_;

  std::vector<uint8_t> memory_;  // kWidth * kHeight * 3, top six bits of each byte
  bool drawn_ = false;
  bool asleep_ = true;
  bool display_on_ = false;
  uint8_t address_mode_ = 0x00;
  uint8_t pixel_format_ = 0x66;
  uint16_t col_start_ = 0, col_end_ = kWidth - 1, page_start_ = 0, page_end_ = kHeight - 1;
  uint16_t col_ = 0, page_ = 0;  // next pixel of a memory write
  bool writing_ = false;         // memory write started, pixels expected
  uint8_t partial_[3] = {};      // bytes of a pixel cut by a write boundary
  size_t partial_n_ = 0;
  std::map<uint8_t, std::vector<uint8_t>> manufacturer_;

  // What is being received.
  bool have_command_ = false;
  uint8_t command_ = 0;
  std::vector<uint8_t> params_;
  size_t stream_bytes_ = 0, stream_writes_ = 0;  // pixels since the memory write
  size_t lost_pixels_ = 0;                       // outside the frame memory
  enum class Stray { kNone, kNoCommand, kHeldOff } stray_ = Stray::kNone;
  size_t stray_bytes_ = 0, stray_writes_ = 0;

  uint64_t writes_ = 0, bytes_ = 0, flags_ = 0;
  bool recording_ = false;
  std::vector<RawWrite> recorded_;
};

}  // namespace ptsim

#endif
