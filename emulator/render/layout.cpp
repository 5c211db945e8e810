#include <algorithm>
#include <string>
#include <vector>

#include "render/codes.h"
#include "render/receipt.h"
#include "render/settings.h"
#include "render/text.h"

namespace ptsim {

namespace {

// The settings that are one value, as the job carries it.
int Settings::*SettingOf(PrinterOp op) {
  switch (op) {
    case PrinterOp::kBold: return &Settings::bold;
    case PrinterOp::kOrientation: return &Settings::orientation;
    case PrinterOp::kUnderline: return &Settings::underline;
    case PrinterOp::kLineSpace: return &Settings::line_space;
    case PrinterOp::kPictureLeft: return &Settings::picture_left;
    case PrinterOp::kWide: return &Settings::wide;
    case PrinterOp::kHigh: return &Settings::high;
    case PrinterOp::kCharSpace: return &Settings::char_space;
    case PrinterOp::kLeftMargin: return &Settings::left;
    case PrinterOp::kRightMargin: return &Settings::right;
    case PrinterOp::kAlign: return &Settings::align;
    case PrinterOp::kInverse: return &Settings::inverse;
    case PrinterOp::kFontStyle: return &Settings::font_style;
    case PrinterOp::kFontSize: return &Settings::font_size;
    case PrinterOp::kDensity: return &Settings::density;
    case PrinterOp::kBarHigh: return &Settings::bar_height;
    case PrinterOp::kBarWide: return &Settings::bar_wide;
    case PrinterOp::kBarLeft: return &Settings::bar_left;
    default: return nullptr;
  }
}

// A piece of the line waiting for the print command or a line end: text from
// the text command, or a field from the line command.
struct Run {
  Settings s;
  int language = 0;
  Bytes text;
  bool field = false;
  int field_align = 0, field_x = 0, field_w = 0;
};

// A printer fresh from power-on replaying the jobs: the settings in force,
// the line buffer, and what reached the paper.
class Replay {
 public:
  explicit Replay(Rendered* out) : out_(out) {}

  void Job(const PrintJob& j) {
    if (int Settings::*setting = SettingOf(j.op)) {
      s_.*setting = j.values[0];
      return;
    }
    switch (j.op) {
      case PrinterOp::kInit:
        s_ = Settings();
        pending_.clear();
        break;
      case PrinterOp::kChinSpace:
        s_.chin_left = j.values[0];
        s_.chin_right = j.values[1];
        break;
      case PrinterOp::kQRCenter: s_.qr_center = true; break;
      case PrinterOp::kText: Text(j.data, j.language); break;
      case PrinterOp::kPrint: EndLine(); break;
      case PrinterOp::kLine: Field(j); break;
      case PrinterOp::kPicture: Picture(j.values[0], j.data); break;
      case PrinterOp::kFeed: Feed(j.values[0], j.values[1]); break;
      case PrinterOp::kQR:
      case PrinterOp::kDataMatrix:
      case PrinterOp::kPDF417:
      case PrinterOp::kOnebar: PrintCode(j); break;
      default: break;
    }
  }

  void Finish() {
    size_t waiting = 0;
    for (const Run& r : pending_) waiting += r.text.size();
    if (waiting > 0)
      out_->problems.push_back(std::to_string(waiting) +
                               " bytes of text never printed: no print command or line end "
                               "followed them");
    if (out_->paper.Ended())
      out_->problems.push_back("the receipt is longer than " +
                               std::to_string(kPaperRowsMax / 8000) +
                               " m of paper: the rest is not drawn");
  }

 private:
  int AreaLeft() const { return std::clamp(s_.left, 0, kPaperDots - 8); }
  int AreaWidth() const {
    return std::max(8, kPaperDots - AreaLeft() - std::clamp(s_.right, 0, kPaperDots));
  }
  // x of a block `w` dots wide: by the alignment, with `left_space` added
  // to the left margin when it is left aligned.
  int BlockX(int w, int left_space, bool centre) const {
    const int align = centre ? 1 : s_.align;
    int x = AreaLeft() + left_space;
    if (align == 1) x = AreaLeft() + (AreaWidth() - w) / 2;
    if (align == 2) x = AreaLeft() + AreaWidth() - w;
    return std::max(0, x);
  }

  void Text(const Bytes& b, int language) {
    Bytes piece;
    for (uint8_t c : b) {
      if (c == '\n') {
        Append(piece, language);
        piece.clear();
        EndLine();
      } else {
        piece.push_back(c);
      }
    }
    Append(piece, language);
    PrintFullLines();
  }

  void Append(const Bytes& piece, int language) {
    if (piece.empty()) return;
    Run r;
    r.s = s_;
    r.language = language;
    r.text = piece;
    pending_.push_back(r);
  }

  // A line job: align, bold, first dot and width of its field, then its text.
  void Field(const PrintJob& j) {
    Run r;
    r.s = s_;
    r.s.bold = j.values[1] != 0;
    r.language = j.language;
    r.field = true;
    r.field_align = j.values[0];
    r.field_x = j.values[2] == 0 ? 255 : j.values[2] - 1;  // 1 is the first dot; 256 arrives as 0
    r.field_w = j.values[3] == 0 ? 256 : j.values[3];
    for (const uint8_t c : j.data)
      if (c != '\n') r.text.push_back(c);
    pending_.push_back(r);
  }

  // A character cell of the waiting text, and where the text after it
  // starts: byte `next` of run `run` (the run's size when it ends there).
  struct Shaped {
    Bits cell;
    size_t run = 0, next = 0;
  };
  struct Placed {
    Bits cell;
    int x;
  };

  // Cells of the runs [first, last), decoded together so that a double-byte
  // character split between two text requests stays one character. Each
  // character takes the settings of the run its first byte came in.
  std::vector<Shaped> Shape(size_t first, size_t last) {
    Bytes all;
    std::vector<size_t> starts;  // of each run in `all`
    for (size_t i = first; i < last; ++i) {
      starts.push_back(all.size());
      all.insert(all.end(), pending_[i].text.begin(), pending_[i].text.end());
    }
    // The run holding byte `pos` of `all` (the last run for its end).
    auto run_of = [&](size_t pos) {
      size_t k = starts.size() - 1;
      while (k > 0 && starts[k] > pos) --k;
      while (k + 1 < starts.size() && starts[k + 1] <= pos) ++k;
      return k;
    };
    const std::vector<Char> chars = Decode(all, pending_[first].language);
    std::vector<Shaped> out;
    for (size_t c = 0; c < chars.size(); ++c) {
      const uint32_t cp = chars[c].cp;
      if (cp < 0x20 && cp != '\t') continue;
      const size_t end = c + 1 < chars.size() ? chars[c + 1].offset : all.size();
      const size_t k = run_of(chars[c].offset);
      const size_t next_run = end == all.size() ? starts.size() - 1 : run_of(end);
      out.push_back({fonts_.Cell(cp == '\t' ? ' ' : cp, pending_[first + k].s), first + next_run,
                     end - starts[next_run]});
    }
    return out;
  }

  // The flowing text (no fields) of the waiting runs, in lines that fit
  // between the margins.
  std::vector<std::vector<Shaped>> FlowLines(std::vector<Shaped> flow) const {
    std::vector<std::vector<Shaped>> lines(1);
    int used = 0;
    for (Shaped& c : flow) {
      if (used + c.cell.w > AreaWidth() && !lines.back().empty()) {
        lines.emplace_back();
        used = 0;
      }
      used += c.cell.w;
      lines.back().push_back(std::move(c));
    }
    return lines;
  }

  // A line buffer that holds more than one line prints its full lines at
  // once, as a printer does when its buffer fills; the last line waits.
  void PrintFullLines() {
    if (pending_.empty()) return;
    for (const Run& r : pending_)
      if (r.field) return;  // fields are placed on this one line
    if (!fonts_.Load().ok) return;
    std::vector<Shaped> flow;
    for (size_t i = 0; i < pending_.size();) {
      size_t j = i + 1;
      while (j < pending_.size() && pending_[j].language == pending_[i].language) ++j;
      std::vector<Shaped> part = Shape(i, j);
      for (Shaped& c : part) flow.push_back(std::move(c));
      i = j;
    }
    std::vector<std::vector<Shaped>> lines = FlowLines(std::move(flow));
    if (lines.size() < 2) return;
    const Shaped& last_printed = lines[lines.size() - 2].back();
    const size_t run = last_printed.run, next = last_printed.next;
    lines.pop_back();
    PrintLines(lines, {});
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(run));
    Bytes& rest = pending_.front().text;
    rest.erase(rest.begin(), rest.begin() + static_cast<long>(std::min(next, rest.size())));
    if (rest.empty()) pending_.erase(pending_.begin());
  }

  void EndLine() {
    if (pending_.empty()) {
      out_->paper.Feed(LineHeight(s_) + s_.line_space);
      return;
    }
    const Result fonts = fonts_.Load();
    if (!fonts.ok) {
      out_->problems.push_back("text not printed: " + fonts.text);
      pending_.clear();
      return;
    }
    std::vector<Shaped> flow;
    std::vector<Placed> fields;
    for (size_t i = 0; i < pending_.size();) {
      size_t j = i + 1;
      if (!pending_[i].field) {
        while (j < pending_.size() && !pending_[j].field &&
               pending_[j].language == pending_[i].language)
          ++j;
        std::vector<Shaped> part = Shape(i, j);
        for (Shaped& c : part) flow.push_back(std::move(c));
      } else {
        const std::vector<Shaped> cells = Shape(i, j);
        const Run& r = pending_[i];
        int w = 0;
        for (const Shaped& c : cells) w += c.cell.w;
        int x = AreaLeft() + r.field_x;
        if (r.field_align == 1) x += std::max(0, (r.field_w - w) / 2);
        if (r.field_align == 2) x += std::max(0, r.field_w - w);
        for (const Shaped& c : cells) {
          if (x + c.cell.w > AreaLeft() + r.field_x + r.field_w) break;  // the field clips
          fields.push_back({c.cell, x});
          x += c.cell.w;
        }
      }
      i = j;
    }
    pending_.clear();
    PrintLines(FlowLines(std::move(flow)), fields);
  }

  // Prints `lines` by the alignment, orientation and line spacing in force;
  // the fields go on the first line.
  void PrintLines(const std::vector<std::vector<Shaped>>& lines,
                  const std::vector<Placed>& fields) {
    for (size_t l = 0; l < lines.size(); ++l) {
      int w = 0, h = 0;
      for (const Shaped& c : lines[l]) {
        w += c.cell.w;
        h = std::max(h, c.cell.h);
      }
      if (l == 0)
        for (const Placed& p : fields) h = std::max(h, p.cell.h);
      if (h == 0) h = LineHeight(s_);
      Bits band(kPaperDots, h);
      int x = BlockX(w, 0, false);
      auto draw = [&](const Bits& c, int at) {
        for (int y = 0; y < c.h; ++y)
          for (int cx = 0; cx < c.w; ++cx)
            if (c.Get(cx, y)) band.Set(at + cx, h - c.h + y);
      };
      for (const Shaped& c : lines[l]) {
        draw(c.cell, x);
        x += c.cell.w;
      }
      if (l == 0)
        for (const Placed& p : fields) draw(p.cell, p.x);
      if (s_.orientation == 2) band = Rotate(band, 2);
      Blit(band, 0);
      out_->paper.Feed(s_.line_space);
    }
  }

  // Puts `b` on the paper below what is there, its left edge at x.
  void Blit(const Bits& b, int x) {
    const int top = out_->paper.height();
    out_->paper.Feed(b.h);
    for (int y = 0; y < b.h; ++y)
      for (int bx = 0; bx < b.w; ++bx)
        if (b.Get(bx, y)) out_->paper.Set(x + bx, top + y);
  }

  void FlushText() {
    if (!pending_.empty()) EndLine();
  }

  void Feed(int mode, int count) {
    FlushText();
    out_->paper.Feed(mode == 1 ? count * (LineHeight(s_) + s_.line_space) : count);
  }

  // A picture `w` dots wide; `rows` holds its rows of (w + 7) / 8 bytes.
  void Picture(int w, const Bytes& rows_data) {
    if (w == 0 || w > kPaperDots) {
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide: not printed");
      return;
    }
    FlushText();
    const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
    const size_t data = rows_data.size();
    const int rows = static_cast<int>(data / row_bytes);
    if (data % row_bytes != 0)
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide: the last " +
                               std::to_string(data % row_bytes) +
                               " bytes do not fill a row and were not printed");
    Bits pic(w, rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x)
        if ((rows_data[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 8)] >>
             (7 - x % 8)) &
            1)
          pic.Set(x, y);
    const int x = BlockX(w, std::clamp(s_.picture_left, 0, kPaperDots), false);
    if (x + w > kPaperDots)
      out_->problems.push_back("picture " + std::to_string(w) + " dots wide at dot " +
                               std::to_string(x) + ": cut at the paper's edge");
    Blit(pic, x);
  }

  void PrintCode(const PrintJob& j) {
    CodeRequest r;
    Code code;
    Result coded = ParseCode(j, &r);
    if (coded.ok) coded = EncodeCode(r, &code);
    if (!coded.ok) {
      out_->problems.push_back(coded.text + ": not printed");
      return;
    }
    FlushText();
    Bits bits;
    int left_space = 0;
    bool centre = false;
    if (j.op == PrinterOp::kOnebar) {
      const int mw = std::clamp(s_.bar_wide, 1, 6);
      bits = Bits(code.w * mw, std::max(1, s_.bar_height));
      for (int x = 0; x < code.w; ++x)
        if (code.m[static_cast<size_t>(x)])
          for (int y = 0; y < bits.h; ++y)
            for (int k = 0; k < mw; ++k) bits.Set(x * mw + k, y);
      left_space = s_.bar_left;
    } else {
      int mw = r.module, mh = r.module;
      if (j.op == PrinterOp::kPDF417) {
        mw = code.w * 2 <= AreaWidth() ? 2 : 1;
        mh = mw * r.row_high;
      }
      bits = Bits(code.w * mw, code.h * mh);
      for (int y = 0; y < code.h; ++y)
        for (int x = 0; x < code.w; ++x)
          if (code.m[Index(y, code.w, x)])
            for (int dy = 0; dy < mh; ++dy)
              for (int dx = 0; dx < mw; ++dx) bits.Set(x * mw + dx, y * mh + dy);
      centre = j.op == PrinterOp::kQR && s_.qr_center;
    }
    if (bits.w > kPaperDots) {
      out_->problems.push_back(r.name + " " + std::to_string(bits.w) +
                               " dots wide: wider than the paper, not printed");
      return;
    }
    const int x = std::min(BlockX(bits.w, left_space, centre), kPaperDots - bits.w);
    Blit(bits, x);
    if (j.op == PrinterOp::kOnebar && !code.text.empty() && fonts_.Load().ok) {
      // The human readable line under the bars, in the small font.
      Settings small;
      small.font_size = 2;
      std::vector<Bits> cells;
      int w = 0;
      for (char ch : code.text) {
        const auto c = static_cast<unsigned char>(ch);
        cells.push_back(fonts_.Cell(c, small));
        w += cells.back().w;
      }
      Bits band(kPaperDots, CellHeight(2));
      int cx = x + (bits.w - w) / 2;
      for (const Bits& c : cells) {
        for (int y = 0; y < c.h; ++y)
          for (int k = 0; k < c.w; ++k)
            if (c.Get(k, y)) band.Set(cx + k, y);
        cx += c.w;
      }
      out_->paper.Feed(2);
      Blit(band, 0);
    }
  }

  Rendered* out_;
  Settings s_;
  std::vector<Run> pending_;
  Fonts fonts_;
};

}  // namespace

Rendered RenderReceipt(const std::vector<PrintJob>& jobs) {
  Rendered out;
  {
    Replay replay(&out);
    for (const PrintJob& j : jobs) replay.Job(j);
    replay.Finish();
  }
  return out;
}

}  // namespace ptsim
