// ptsim: runs a program on the emulated terminal, and talks to a running one.
//
//   ptsim run [--scenario FILE] [--out DIR] [--control SOCKET] [--ready FILE] [--quiet]
//             -- COMMAND [ARGS...]
//   ptsim control SOCKET [LINE...]
//   ptsim help [MODEL]
//   ptsim --help | --version
//
// The program (a Java application, a test) and its children see /dev/ttyMT0..3
// as the terminal's UARTs, served by the emulator's peripheral controller. The
// scenario file holds control lines, applied before the program starts. With
// --control, the run also takes control lines while the program runs, on a
// UNIX socket (see control_socket.h); the program finds its path in
// PTSIM_CONTROL. With --out, the transcript goes to DIR/transcript.txt as the
// run goes; afterwards it is printed (unless --quiet), and the receipt, when the printer
// holds one, to DIR/receipt.txt, with its picture DIR/receipt.png where the
// printer model draws, and the customer display's screen, when anything was
// drawn on it, to DIR/display.png. The program runs in a process group of
// its own, and signals to ptsim reach it (program.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "control_socket.h"
#include "files.h"
#include "models/printer.h"
#include "pcsc/vpcd.h"
#include "program.h"
#include "terminal.h"
#ifdef PTSIM_HAVE_WEB
#include "web/live.h"
#include "web/web_server.h"
#endif

namespace {

// What `ptsim run` was asked for on its command line.
struct RunSettings {
  std::string scenario, out_dir, control, ready, web, pcsc;
  bool quiet = false;
};

// One option of `ptsim run`; the parser and the usage both read this table.
// `argument` names the word that follows the option in the usage (null for an
// option that stands alone); `help` is its text there, lines separated by
// '\n'; `take` stores it, given the word that followed (null when none).
struct Option {
  const char* name;
  const char* argument;
  const char* help;
  void (*take)(RunSettings& settings, const char* value);
};

const Option kRunOptions[] = {
    {"--scenario", "FILE", "control lines applied before the program starts",
     [](RunSettings& s, const char* v) { s.scenario = v; }},
    {"--out", "DIR",
     "leaves in DIR the transcript (transcript.txt),\n"
     "receipt.txt when the program printed (with its\n"
     "picture receipt.png where the emulator draws it),\n"
     "and display.png, the customer display's screen,\n"
     "when it drew",
     [](RunSettings& s, const char* v) { s.out_dir = v; }},
    {"--control", "SOCKET",
     "takes control lines while the program runs, on a\n"
     "UNIX socket (owner-only); a bare name is made in\n"
     "DIR, or in a private folder without --out. Its\n"
     "path is printed at the start and passed to the\n"
     "program as PTSIM_CONTROL.",
     [](RunSettings& s, const char* v) { s.control = v; }},
    {"--web", "[ADDR:]PORT",
     "serves the terminal as a page: the customer\n"
     "display, the receipt, the devices and the\n"
     "transcript, live (127.0.0.1 unless ADDR is given;\n"
     "PORT 0 picks a free one). Prints \"web: URL\" with\n"
     "the run's token once it serves.",
     [](RunSettings& s, const char* v) { s.web = v; }},
    {"--pcsc", "[HOST:]PORT",
     "offers the contact slot, both SAM slots and the\n"
     "contactless field's APDU card to PC/SC tools, as\n"
     "the cards of vpcd's readers on PORT to PORT+3\n"
     "(vpcd on 127.0.0.1 unless HOST is given)",
     [](RunSettings& s, const char* v) { s.pcsc = v; }},
    {"--ready", "FILE",
     "once the terminal is up (the scenario applied,\n"
     "the control socket and the page listening),\n"
     "writes FILE: \"control /PATH/OF/SOCKET\" with\n"
     "--control, \"web URL\" with --web (the file then\n"
     "owner-only: the URL holds the token), nothing\n"
     "otherwise; a script waits for FILE\n"
     "instead of sleeping. Written whole (renamed\n"
     "into place).",
     [](RunSettings& s, const char* v) { s.ready = v; }},
    {"--quiet", nullptr, "leaves the transcript off standard output",
     [](RunSettings& s, const char*) { s.quiet = true; }},
};

// ptsim's own options, in place of a command; main and the usage read this
// table.
int PrintHelp(char** argv);
int PrintVersion(char** argv);

struct TopOption {
  const char* name;
  const char* alias;  // null: none
  const char* help;
  int (*act)(char** argv);
};

const TopOption kTopOptions[] = {
    {"--help", "-h", "this text and the control lines", PrintHelp},
    {"--version", nullptr, "the kit's version of this ptsim", PrintVersion},
};

// "ptsim run: unknown option --fast (see ptsim --help)": the problem in one
// line, status 2.
int Misused(const std::string& who, const std::string& what) {
  fprintf(stderr, "%s: %s (see ptsim --help)\n", who.c_str(), what.c_str());
  return 2;
}

const Option* FindOption(const std::string& name) {
  for (const Option& o : kRunOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// "--out DIR", "--quiet".
std::string OptionWords(const Option& o) {
  return std::string(o.name) + (o.argument != nullptr ? std::string(" ") + o.argument : "");
}

std::string UsageText() {
  std::string synopsis = "usage: ptsim run";
  size_t width = 0;
  for (const Option& o : kRunOptions) {
    synopsis += " [" + OptionWords(o) + "]";
    width = std::max(width, OptionWords(o).size());
  }
  synopsis += " -- COMMAND [ARGS...]\n";
  // Each option's help in a column of its own, under the option words.
  const std::string indent(9 + width + 2, ' ');
  std::string options;
  for (const Option& o : kRunOptions) {
    const std::string words = OptionWords(o);
    options += "         " + words + std::string(width + 2 - words.size(), ' ');
    for (const char* c = o.help; *c != '\0'; ++c)
      options += *c == '\n' ? "\n" + indent : std::string(1, *c);
    options += "\n";
  }
  std::string top;
  for (const TopOption& o : kTopOptions) top += std::string(" | ") + o.name;
  size_t top_width = 0;
  for (const TopOption& o : kTopOptions) top_width = std::max(top_width, strlen(o.name));
  std::string top_help;
  for (const TopOption& o : kTopOptions) {
    top_help += o.name + std::string(top_width + 2 - strlen(o.name), ' ') + o.help + "\n";
  }
  return synopsis +
         "       ptsim control SOCKET [LINE...]\n"
         "       ptsim help [MODEL]\n"
         "       ptsim" + top.substr(2) + "\n"
         "\n"
         "run      runs COMMAND on the emulated terminal: the scenario's control lines first,\n"
         "         then the program; prints the transcript of everything that crossed the\n"
         "         wire.\n" +
         options +
         "control  sends each LINE (none: the lines of standard input) to a running\n"
         "         `ptsim run --control SOCKET` and prints the answers; stops at the first\n"
         "         error, with status 1.\n"
         "         A line that answers nothing prints \"ok\".\n"
         "help     the control lines of the emulator, or of one model.\n" +
         top_help;
}

int Usage() {
  fputs(UsageText().c_str(), stderr);
  return 2;
}

int Help(int argc, char** argv) {
  ptsim::Terminal terminal;  // not started: only its models' help is read
  const std::string line = argc > 2 ? std::string("help ") + argv[2] : "help";
  const ptsim::Result r = terminal.Control(line);
  if (!r.ok) {
    const std::string why = r.text.rfind("help: ", 0) == 0 ? r.text.substr(6) : r.text;
    fprintf(stderr, "ptsim help: %s\n", why.c_str());
    return 2;
  }
  fputs(r.text.c_str(), stdout);
  return 0;
}

int Control(int argc, char** argv) {
  if (argc < 3) return Misused("ptsim control", "needs the SOCKET of a ptsim run --control");
  std::vector<std::string> lines;
  for (int i = 3; i < argc; ++i) lines.push_back(argv[i]);
  if (argc == 3) {
    for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
  }
  bool failed = false;
  const ptsim::Result reached = ptsim::SendControl(
      argv[2], lines, [&failed](const std::string& line, const ptsim::Result& r) {
        if (r.ok) {
          // A setting answers nothing; say it was taken.
          fputs(r.text.empty() ? "ok" : r.text.c_str(), stdout);
          if (r.text.empty() || r.text.back() != '\n') fputc('\n', stdout);
        } else {
          fprintf(stderr, "ptsim: %s: %s\n", line.c_str(), r.text.c_str());
          failed = true;
        }
      });
  if (!reached.ok) {
    // A run removes its socket when it ends; one that was killed leaves it
    // behind with nobody listening.
    struct stat st;
    if (stat(argv[2], &st) != 0 && errno == ENOENT) {
      fprintf(stderr, "ptsim: no run is listening on %s: it has ended, or was not started with "
              "--control %s\n", argv[2], argv[2]);
    } else if (S_ISSOCK(st.st_mode) && reached.text.find(strerror(ECONNREFUSED)) !=
                                           std::string::npos) {
      fprintf(stderr, "ptsim: the run that listened on %s has ended\n", argv[2]);
    } else {
      fprintf(stderr, "ptsim: %s\n", reached.text.c_str());
    }
    return 1;
  }
  return failed ? 1 : 0;
}

// Settings from outside go into the transcript, so that it shows when a
// tester tapped the card; queries (which answer with text, or are the
// emulator's own: transcript, written, help) do not.
bool Noted(const std::string& line, const ptsim::Result& r) {
  const ptsim::Args args = ptsim::SplitLine(line);
  if (!r.ok || !r.text.empty() || args.empty()) return false;
  return args[0] != "transcript" && args[0] != "written" && args[0] != "help";
}

// The --ready file: what a script needs to reach the run (the socket's path
// made absolute). WriteFile puts it in place whole, so whoever sees FILE sees
// all of it.
ptsim::Result WriteReady(const std::string& path, const std::string& control,
                         const std::string& web_url) {
  std::string socket = control;
  if (!socket.empty() && socket[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) socket = std::string(cwd) + "/" + socket;
  }
  std::string text = socket.empty() ? "" : "control " + socket + "\n";
  // The page's address holds the run's token: then the file is the owner's only.
  if (!web_url.empty()) text += "web " + web_url + "\n";
  return ptsim::WriteFile(path, text, web_url.empty() ? 0644 : 0600);
}

// `ptsim run`'s messages, each after the one prefix "ptsim run: ".
void Say(const std::string& what) { fprintf(stderr, "ptsim run: %s\n", what.c_str()); }

// A word that cannot be an option's value: the end of the options, or
// another option. A FILE that starts with '-' is given as ./-FILE.
bool IsOptionWord(const std::string& word) {
  return word == "--" || (word.size() > 1 && word[0] == '-');
}

// `ptsim run`'s command line into *settings; *command is the index of the
// program's first word. 0, or the status of a misuse (said).
int ParseRun(int argc, char** argv, RunSettings* settings, int* command) {
  int i = 2;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    const Option* option = FindOption(a);
    if (option == nullptr && a.rfind("-", 0) == 0)
      return Misused("ptsim run", "unknown option " + a);
    if (option == nullptr) {
      return Misused("ptsim run", "put -- before the program's command: ptsim run [OPTIONS] -- " +
                                      a + " ...");
    }
    if (option->argument != nullptr) {
      if (i + 1 >= argc) return Misused("ptsim run", a + " needs " + option->argument);
      const std::string value = argv[i + 1];
      if (IsOptionWord(value)) {
        return Misused("ptsim run", a + " needs " + option->argument + ", not " +
                                        (value == "--" ? "the -- before the program"
                                                       : "the option " + value));
      }
    }
    option->take(*settings, option->argument != nullptr ? argv[++i] : nullptr);
  }
  if (i >= argc) return Misused("ptsim run", "no program to run (ptsim run [OPTIONS] -- COMMAND)");
  *command = i;
  return 0;
}

// One `ptsim run`, in its steps: Start brings the terminal up with every way
// in, Serve runs the program on it and stops the ways in when it ends, and
// WriteOutputs leaves what the run made.
class RunSession {
 public:
  explicit RunSession(RunSettings settings) : settings_(std::move(settings)) {}
  ~RunSession();

  // 0, or the status ptsim ends with (the reason said).
  int Start();
  // The program's status.
  int Serve(char** command);
  void WriteOutputs();
  // The signal that ended the run, 0 when none did.
  int caught() const { return program_.caught(); }

 private:
  int OpenOutputs();
  int StartControl();
  int StartPage();
  int StartPcsc();

  // First: the ending signals are blocked before any thread of the run starts.
  ptsim::Program program_;
  RunSettings settings_;
  ptsim::Folder out_;  // opened once: every output file goes in through it
  int transcript_fd_ = -1;
  ptsim::Terminal terminal_;
  ptsim::ControlServer server_;
  ptsim::VpcdBridge pcsc_{&terminal_.controller()};  // with --pcsc, the cards offered to vpcd
  std::string control_;      // the control socket's path
  std::string private_dir_;  // the socket's folder without --out, removed at the end
  std::string web_url_;      // with --web, the page's address (its token included)
#ifdef PTSIM_HAVE_WEB
  // The screens the display showed are kept whether or not a page looks.
  ptsim::Live live_{&terminal_};
  ptsim::WebServer page_;
  std::string web_dir_;  // the page's folder without --out: private, emptied at the end
#endif
};

RunSession::~RunSession() {
  if (transcript_fd_ >= 0) {
    terminal_.transcript().StreamTo(-1);
    close(transcript_fd_);
  }
  server_.Stop();
  if (!private_dir_.empty()) rmdir(private_dir_.c_str());
}

int RunSession::OpenOutputs() {
  if (settings_.out_dir.empty()) return 0;
  if (const ptsim::Result r = out_.Open(settings_.out_dir); !r.ok) {
    Say("--out " + r.text);
    return 1;
  }
  // The transcript goes to its file as the run goes, so that a run that is
  // killed leaves it too.
  if (const ptsim::Result r = out_.Create("transcript.txt", 0644, &transcript_fd_); !r.ok) {
    Say("--out " + r.text);
    return 1;
  }
  terminal_.transcript().StreamTo(transcript_fd_);
  return 0;
}

int RunSession::StartControl() {
  control_ = settings_.control;
  if (control_.empty()) return 0;
  if (control_.find('/') == std::string::npos) {
    if (settings_.out_dir.empty()) {
      const char* tmp = getenv("TMPDIR");
      std::string templ =
          std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ptsim-XXXXXX";
      if (mkdtemp(templ.data()) == nullptr) {
        Say(std::string("cannot make a folder for the control socket: ") + strerror(errno));
        return 1;
      }
      private_dir_ = templ;
      control_ = private_dir_ + "/" + control_;
    } else {
      control_ = settings_.out_dir + "/" + control_;
    }
  }
  ptsim::Terminal& terminal = terminal_;
  const ptsim::Result listening = server_.Start(control_, [&terminal](const std::string& line) {
    const ptsim::Result r = terminal.Control(line);
    if (Noted(line, r)) terminal.NoteLine("control", line);
    return r;
  });
  if (!listening.ok) {
    Say(listening.text);
    return 1;
  }
  setenv("PTSIM_CONTROL", control_.c_str(), 1);
  fprintf(stderr, "ptsim run: control socket %s   (ptsim control %s LINE...)\n", control_.c_str(),
          control_.c_str());
  return 0;
}

int RunSession::StartPage() {
  const std::string& web = settings_.web;
#ifdef PTSIM_HAVE_WEB
  if (const ptsim::Result watching = live_.Start(); !watching.ok) {
    Say(watching.text);
    return 1;
  }
  if (web.empty()) return 0;
  ptsim::WebAddress address;
  if (const ptsim::Result parsed = ptsim::ParseWebAddress(web, &address); !parsed.ok) {
    Say(parsed.text);
    return 2;
  }
  // The page's files (its uploads) go in a folder of their own, so that
  // none can take the place of the run's transcript or pictures.
  ptsim::Folder uploads;
  ptsim::Result folder = ptsim::Ok();
  if (out_.open()) {
    folder = out_.OpenSub("uploads", &uploads);
    if (folder.ok) folder = ptsim::Ok(uploads.path());
  } else {
    folder = ptsim::PrivateFolder();
    if (folder.ok) web_dir_ = folder.text;
  }
  ptsim::Terminal& terminal = terminal_;
  const ptsim::Result serving =
      !folder.ok ? folder
                 : page_.Start(&live_, address, folder.text,
                               [&terminal](const std::string& line, const std::string& as_sent) {
                                 // The page sends no queries: every line it
                                 // has done is noted.
                                 const ptsim::Result r = terminal.Control(line);
                                 if (r.ok) terminal.NoteLine("page", as_sent);
                                 return r;
                               });
  if (!serving.ok) {
    Say(serving.text);
    return 1;
  }
  page_.ShowLinesAs([&terminal](const std::string& line) { return terminal.ShownLine(line); });
  if (!ptsim::IsLoopback(address.host))
    Say("warning: the page is served on " + address.host +
        ", beyond this machine: whoever reaches it with the address below drives the terminal");
  web_url_ = page_.url();
  fprintf(stderr, "web: %s\n", web_url_.c_str());
  return 0;
#else
  if (!web.empty()) {
    Say("--web: this ptsim is built without the page (cpp-httplib)");
    return 2;
  }
  return 0;
#endif
}

int RunSession::StartPcsc() {
  if (settings_.pcsc.empty()) return 0;
  ptsim::VpcdAddress address;
  ptsim::Result r = ptsim::ParseVpcdAddress(settings_.pcsc, &address);
  if (r.ok) r = pcsc_.Start(address);
  if (!r.ok) {
    Say(r.text);
    return 2;
  }
  if (!ptsim::IsLoopbackAddress(address.host))
    Say("warning: the cards go to vpcd on " + address.host +
        ", beyond this machine: the APDUs, PINs included, cross the network in clear");
  return 0;
}

int RunSession::Start() {
  if (const int rc = OpenOutputs(); rc != 0) return rc;
  if (const ptsim::Result started = terminal_.StartTestbed(); !started.ok) {
    Say(started.text);
    return 1;
  }
  // The terminal's paths for the program: the shim preloaded into it opens
  // the UARTs' ptys and hands its calls on the nodes to the server over the
  // device channel.
  const ptsim::Result devices =
      terminal_.nodes().ServePrograms(ptsim::DeviceServer::ShimBesideExecutable());
  if (!devices.ok) {
    Say(devices.text);
    return 1;
  }
  if (!settings_.scenario.empty()) {
    if (const ptsim::Result r = terminal_.RunScenario(settings_.scenario); !r.ok) {
      Say(r.text);
      return 2;
    }
  }
  if (const int rc = StartPcsc(); rc != 0) return rc;
  if (const int rc = StartControl(); rc != 0) return rc;
  if (const int rc = StartPage(); rc != 0) return rc;
  if (!settings_.ready.empty()) {
    if (const ptsim::Result r = WriteReady(settings_.ready, control_, web_url_); !r.ok) {
      Say(r.text);
      return 1;
    }
  }
  return 0;
}

int RunSession::Serve(char** command) {
  const int rc = program_.Run(command);
#ifdef PTSIM_HAVE_WEB
  page_.Stop();
  live_.Stop();
  if (!web_dir_.empty()) ptsim::RemovePrivateFolder(web_dir_);
#endif
  server_.Stop();
  pcsc_.Stop();
  terminal_.nodes().StopChannel();
  if (!private_dir_.empty()) rmdir(private_dir_.c_str());
  private_dir_.clear();
  terminal_.Stop();
  return rc;
}

void RunSession::WriteOutputs() {
  terminal_.panel().Flush();
  if (!settings_.quiet)
    printf("--- what crossed the wire ---\n%s", terminal_.transcript().Render().c_str());
  if (!out_.open()) return;
  terminal_.transcript().StreamTo(-1);
  close(transcript_fd_);
  transcript_fd_ = -1;
  // The pictures go in by the folder, as bytes: no path of the user's is
  // ever put into a control line. An earlier run's receipt picture goes.
  out_.Remove("receipt.png");
  auto write = [this](const std::string& name, const std::string& bytes) {
    if (const ptsim::Result r = out_.Write(name, bytes); !r.ok) Say(r.text);
  };
  // What the program printed, when it printed anything.
  const std::string receipt = terminal_.Receipt();
  if (!receipt.empty()) {
    write("receipt.txt", receipt);
    if (ptsim::Printer::kRenders) {
      ptsim::Printer::Picture picture;
      if (const ptsim::Result r = terminal_.DrawReceipt(&picture); !r.ok)
        Say("receipt.png: " + r.text);
      else if (!picture.png.empty())
        write("receipt.png", picture.png);
    }
  }
  // The customer display's screen, when anything was drawn on it.
  if (terminal_.panel().Drawn()) {
    std::string png;
    if (const ptsim::Result r = terminal_.PanelPng(true, &png); !r.ok)
      Say("display.png: " + r.text);
    else
      write("display.png", png);
  }
#ifdef PTSIM_HAVE_WEB
  // And every screen it showed before, oldest first.
  if (const ptsim::Result history = live_.WriteHistory(out_); !history.ok) Say(history.text);
#endif
}

// The run's status: the program's, or that of the signal that ended the run
// (ptsim then ends by it, once the outputs are written).
int Run(int argc, char** argv) {
  RunSettings settings;
  int command = 0;
  if (const int rc = ParseRun(argc, argv, &settings, &command); rc != 0) return rc;
  RunSession run(std::move(settings));
  if (const int rc = run.Start(); rc != 0) return rc;
  const int rc = run.Serve(argv + command);
  run.WriteOutputs();
  if (run.caught() != 0) return ptsim::EndBySignal(run.caught());
  return rc;
}

int PrintHelp(char** argv) {
  fputs(UsageText().c_str(), stdout);
  printf("\ncontrol lines (scenario files, ptsim control, ptsim.Emulator.control):\n\n");
  return Help(1, argv);
}

int PrintVersion(char**) {
  printf("ptsim %s\n", PTSIM_VERSION);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  if (verb == "run") return Run(argc, argv);
  if (verb == "control") return Control(argc, argv);
  if (verb == "help") return Help(argc, argv);
  for (const TopOption& o : kTopOptions) {
    if (verb != o.name && (o.alias == nullptr || verb != o.alias)) continue;
    if (argc > 2) return Misused("ptsim", verb + " takes nothing after it, not " + argv[2]);
    return o.act(argv);
  }
  return Misused("ptsim",
                 verb.rfind("-", 0) == 0 ? "unknown option " + verb : "unknown command " + verb);
}
