/*
 * Serves the terminal's web page over HTTP and turns the page's requests into control lines,
 * uploads and reads of Live's pictures and events. Each request goes through Gate before a route
 * sees it; the routes then read shared snapshots from Live or hand a line that PageLine has
 * checked and rewritten to the Handler. Start makes the token, registers the routes, binds the
 * port and only then starts the listening thread, because the port is part of the cookie's name
 * and of the Host check. Stop ends Live's streams before it stops the server and joins the thread.
 * Live is borrowed, so it has to outlive the server.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <vector>
#include <thread>

#include "control_socket.h"
#include "files.h"
#include "model.h"
#include "terminal.h"
#include "web/assets.h"
#include "web/live.h"

namespace ptsim {

using Json = nlohmann::json;

namespace {

constexpr int kStreamWaitMs = 15000;  // a comment line keeps an idle stream open

// Sixteen random bytes written as 32 hex digits, so the token can stand in an address and in a
// cookie without escaping.
std::string RandomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from `got` until the array is full.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) abort();  // no randomness: no token worth the name
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xA7 gives kHex[10] and kHex[7], "a7".
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The same time whatever the guess, so that the token cannot be found a byte
// at a time.
bool SameToken(const std::string& a, const std::string& b) {
  // An empty token matches nothing, so a request without one fails even if the server's own token
  // were not set yet.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR and looked at after the last byte; leaving the loop at the
  // first mismatch would make the time depend on the guess.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// An IPv6 address counts only in its brackets, as it stands in a Host header or in --web: "[::1]"
// passes, "::1" does not. The buffer has the size of the larger IPv6 form, so it holds either
// result.
bool IpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
}

// The body is never empty here, which is how the error handler set in Routes knows that a reason
// was already given.
void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content("ptsim: " + why + "\n", "text/plain; charset=utf-8");
}

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // The replace handler swaps invalid UTF-8 for a substitute character; with the default one, dump
  // would throw on a line or an answer that holds stray bytes.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The lines the page's panels send, by their first words; `file` is the
// word that names a file (-1: none). Anything else is refused before it
// reaches the terminal, so that the page can do no more than its buttons
// (it cannot name a card file by its path, say, nor save over the run's
// files).
struct PageVerb {
  std::vector<std::string> words;
  int file;
};
// An entry fixes only the first words of a line; what follows them is left to the terminal to
// judge. No entry is the beginning of another, so at most one matches. `file` counts from the
// start of the whole line: in "nfc load card.bin" word 2 is the file. A new verb that takes a file
// must set it, or the name goes on without the check and without the run's folder.
const PageVerb kPageVerbs[] = {
    {{"nfc", "card", "mifare"}, -1}, {{"nfc", "card", "apdu"}, -1},
    {{"nfc", "remove"}, -1},         {{"nfc", "load"}, 2},
    {{"iccard", "insert"}, -1},      {{"iccard", "remove"}, -1},
    {{"sam8", "insert"}, -1},        {{"sam8", "remove"}, -1},
    {{"sam9", "insert"}, -1},        {{"sam9", "remove"}, -1},
    {{"msr", "swipe", "card"}, -1},  {{"printer", "state"}, -1},
    {{"printer", "clear-receipt"}, -1},
    {{"store", "a"}, -1},            {{"store", "b"}, -1},
    {{"store", "c"}, -1},            {{"fault"}, -1},
    {{"clear-faults"}, -1},          {{"release"}, -1},
};

}  // namespace

bool BareName(const std::string& name) {
  // The leading dot rules out ".", ".." and hidden files, and since '/' is not in the set below, a
  // name cannot leave the folder it is appended to.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char
    // above 127 can have.
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

Result PageLine(const std::string& line, const std::string& run_dir) {
  // Looked at before the line is split, so that one request stays one control line.
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
    return Error("a control line cannot hold a line break");
  Args args = SplitLine(line);
  if (args.empty()) return Error("an empty line does nothing");
  const PageVerb* verb = nullptr;
  size_t matched = 1;  // words of `args` that begin an allowed line, and one more, show
  for (const PageVerb& v : kPageVerbs) {
    size_t n = 0;
    while (n < v.words.size() && n < args.size() && args[n] == v.words[n]) ++n;
    matched = std::max(matched, n);
    if (n == v.words.size()) verb = &v;
  }
  if (verb == nullptr) {
    std::string words;
    // Names only as much as shows where the line went astray, three words at most: "nfc card foo
    // 12" shares two words with an entry, so the error says "nfc card foo"; "nfc wipe 1" shares
    // one and gives "nfc wipe".
    for (size_t i = 0; i < args.size() && i <= matched && i < 3; ++i)
      words += (i == 0 ? "" : " ") + args[i];
    return Error("the page does not send \"" + words + "\" (use ptsim control for it)");
  }
  const int file_at = verb->file;
  const std::string m = args[0] + (args.size() > 1 ? " " + args[1] : "");
  if (file_at >= 0) {
    // The verb matched, but the line ends before the word that should name the file; indexing it
    // would run past the end of `args`.
    if (static_cast<int>(args.size()) <= file_at) return Error(m + ": which file?");
    const std::string& name = args[static_cast<size_t>(file_at)];
    if (!BareName(name))
      return Error(m + ": \"" + name +
                   "\" is not a bare file name (letters, digits, . - _) of the run's folder");
    // The handler gets a full path: with run_dir /tmp/run, "nfc load a.bin" becomes "nfc load
    // /tmp/run/a.bin".
    args[static_cast<size_t>(file_at)] = run_dir + "/" + name;
  }
  // The words again, each quoted where it needs it.
  std::string out;
  for (const std::string& a : args) {
    // Quoting below has no escape for a double quote, so such a word could not be put back as one
    // word. The test also covers the path just built, and so run_dir.
    if (a.find('"') != std::string::npos) return Error("a word cannot hold a double quote");
    // An empty word would vanish without quotes, and a blank in run_dir would split the path in
    // two.
    const bool quote = a.empty() || a.find_first_of(" \t#") != std::string::npos;
    out += (out.empty() ? "" : " ") + (quote ? "\"" + a + "\"" : a);
  }
  return Ok(out);
}

Result PrivateFolder() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the XXXXXX in this very
  // string, so `dir` is the real path afterwards.
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ptsim-page-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return Error(std::string("cannot make a folder for the page: ") + strerror(errno));
  return Ok(dir);
}

void RemovePrivateFolder(const std::string& dir) {
  // Names are removed relative to the open folder, and a link is removed itself, not what it
  // points to. With flag 0 unlinkat does not remove directories: a subfolder stays, and then the
  // rmdir at the end fails and leaves the folder in place. Errors are not reported.
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

bool IsLoopback(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1";
}

Result ParseWebAddress(const std::string& text, WebAddress* out) {
  std::string host, port = text;
  // The last colon parts address and port, so "[::1]:8080" gives "[::1]" and "8080". Without a
  // colon the whole text is the port, and ":8080" leaves the default address as it is.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  long v;
  // The second test allows digits only, so a sign or a blank is refused whatever ParseInt makes of
  // it.
  if (!ParseInt(port, 0, 65535, &v) || port.find_first_not_of("0123456789") != std::string::npos)
    return Error("--web: \"" + text + "\" is not [ADDR:]PORT (PORT 0..65535; 0 picks a free one)");
  out->port = static_cast<int>(v);
  if (!host.empty()) {
    if (!IpLiteral(host))
      return Error("--web: \"" + host + "\" is not an IP address (127.0.0.1, 0.0.0.0, [::1] ...)");
    out->host = host;
    out->given = true;
  }
  return Ok();
}

// Shared by the server's request threads without a lock: Start fills it in before the listening
// thread exists, and the request handlers only read these fields.
struct WebServer::Impl {
  Handler handler;
  std::function<std::string(const std::string&)> shown = [](const std::string& l) { return l; };
  std::string run_dir, token, cookie, bind_host;
  int port = 0;
  httplib::Server http;
  Live* live = nullptr;
  std::thread thread;

  // The Host header's name must be the address we serve, localhost, or any
  // IP literal when serving on every address; the port ours.
  bool HostOk(const std::string& host_header) const {
    const std::string suffix = ":" + std::to_string(port);
    // A header that is only ":PORT" is refused too, since a name has to come before the suffix.
    if (host_header.size() <= suffix.size() ||
        host_header.compare(host_header.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string name = host_header.substr(0, host_header.size() - suffix.size());
    // Brought to the bracketed form that a Host header uses for IPv6, so that the two can be
    // compared as text.
    const std::string bound = bind_host.find(':') != std::string::npos && bind_host[0] != '['
                                  ? "[" + bind_host + "]"
                                  : bind_host;
    if (name == bound) return true;
    if (IsLoopback(bound) && name == "localhost") return true;
    return (bound == "0.0.0.0" || bound == "[::]") && IpLiteral(name);
  }

  // A token in the address wins over the cookie, so a freshly opened address works even when the
  // browser still holds a cookie from an earlier run on the same port.
  std::string Token(const httplib::Request& req) const {
    if (req.has_param("token")) return req.get_param_value("token");
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = cookie + "=";
    size_t at = 0;
    while ((at = cookies.find(key, at)) != std::string::npos) {
      // Accepts the key only at the start of a cookie's name: "xptsim_41234=" contains
      // "ptsim_41234=" but is passed over, and the search goes on behind it.
      if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';') {
        const size_t from = at + key.size();
        // For the last cookie find returns npos; the length is then huge and substr cuts it at the
        // end of the string.
        return cookies.substr(from, cookies.find(';', from) - from);
      }
      at += key.size();
    }
    return "";
  }

  // Every request passes here first; a refused one goes no further.
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (!HostOk(host)) {
      Refuse(res, 421,
             "this server answers only to its own address (Host \"" + host + "\" refused)");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Built from the Host header, which is why that header has to be checked first.
    const std::string self = "http://" + host;
    if (req.has_header("Origin") && req.get_header_value("Origin") != self) {
      Refuse(res, 403, "a page of another origin (" + req.get_header_value("Origin") +
                           ") may not use this terminal");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site") {
      Refuse(res, 403, "a request from another site may not use this terminal");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      Refuse(res, 405, req.method + " is not served (GET reads, POST changes)");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A read may come without an Origin header, as when an address is typed in; a POST may not.
    if (req.method == "POST" && req.get_header_value("Origin") != self) {
      Refuse(res, 403, "a change needs the page's own Origin header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!SameToken(Token(req), token)) {
      Refuse(res, 401,
             "this terminal wants the run's token: open the address that ptsim run printed "
             "(web: http://...?token=...)");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void Routes();
};

void WebServer::Impl::Routes() {
  http.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return Gate(req, res); });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library calls this for refusals made by the routes as well; without the test their
    // reasons would be replaced by the general ones.
    if (!res.body.empty()) return;
    const char* why = res.status == 404   ? "no such page"
                      : res.status == 413 ? "request too large"
                      : res.status == 400 ? "bad request"
                                          : "request refused";
    Refuse(res, res.status, why);
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Refuse(res, 500, "the request could not be served");
  });

  // Gate has already compared the token by now, so the cookie is set from the server's own copy
  // and not from the request.
  http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("token")) {
      // The first visit: the token moves into a cookie, and out of the
      // address bar and the history.
      res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return;
    }
    const Asset* page = FindAsset("index.html");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'");
    res.set_header("X-Frame-Options", "DENY");
    res.set_content(page->body, page->size, page->type);
  });
  http.Get(R"(/assets/([a-z.]+))", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* a = FindAsset(req.matches[1].str());
    if (a == nullptr) return Refuse(res, 404, "no such file");
    res.set_header("Cache-Control", "no-store");
    res.set_content(a->body, a->size, a->type);
  });
  auto png = [](httplib::Response& res, const std::shared_ptr<const std::string>& bytes,
                const char* missing) {
    // Null or empty bytes mean there is no picture yet, or that it has left the history.
    if (bytes == nullptr || bytes->empty()) return Refuse(res, 404, missing);
    res.set_header("Cache-Control", "no-store");
    res.set_content(*bytes, "image/png");
  };
  http.Get("/display.png", [this, png](const httplib::Request&, httplib::Response& res) {
    png(res, live->DisplayPng(), "nothing on the display");
  });
  http.Get("/receipt.png", [this, png](const httplib::Request& req, httplib::Response& res) {
    // Fetched once, so the picture that is sent and the one tested for the download header are the
    // same even if the receipt changes meanwhile.
    const std::shared_ptr<const std::string> receipt = live->ReceiptPng();
    png(res, receipt, "nothing printed yet");
    if (req.has_param("download") && receipt != nullptr && !receipt->empty())
      res.set_header("Content-Disposition", "attachment; filename=\"receipt.png\"");
  });
  // At most nine digits, so stoull cannot overflow and throw.
  http.Get(R"(/history/(\d{1,9})\.png)", [this, png](const httplib::Request& req,
                                                     httplib::Response& res) {
    png(res, live->HistoryPng(std::stoull(req.matches[1].str())), "no such screen (only the last 64 are kept)");
  });
  http.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    // The stream takes one of Live's kMaxStreams places until the releaser below gives it back.
    std::shared_ptr<Live::Stream> stream = live->Subscribe();
    if (stream == nullptr) return Refuse(res, 503, "too many pages open on this terminal");
    res.set_header("Cache-Control", "no-store");
    Live* l = live;
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) {
          std::string chunk;
          // False ends the response, either because the page fell too far behind or because Live
          // stopped. An empty chunk only means that nothing happened in time; the comment line
          // sent then also shows whether the page is still there, as the write fails once it has
          // gone.
          if (!stream->Take(&chunk, kStreamWaitMs)) return false;
          if (chunk.empty()) chunk = ": still here\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [l, stream](bool) { l->Unsubscribe(stream); });
  });
  http.Post("/control", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return Refuse(res, 415, "a control line comes as JSON: {\"line\": \"...\"}");
    // With exceptions turned off, malformed JSON comes back as a discarded value and gets a 400
    // with a reason.
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("line") ||
        !body["line"].is_string())
      return Refuse(res, 400, "a control line comes as JSON: {\"line\": \"...\"}");
    const std::string line = body["line"].get<std::string>();
    if (line.size() > kMaxControlLine) return Refuse(res, 413, "control line too long");
    const Result checked = PageLine(line, run_dir);
    if (!checked.ok)
      return SendJson(res, 403, Json{{"ok", false}, {"line", shown(line)}, {"text", checked.text}});
    // The handler gets both forms: the rewritten line to run and the line as sent for the
    // transcript. A line that ran and failed still answers 200 with ok false; 403 means it was
    // never run.
    const Result r = handler(checked.text, line);
    live->Poke();
    SendJson(res, 200, Json{{"ok", r.ok}, {"line", shown(line)}, {"text", r.text}});
  });
  http.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.get_param_value("name");
    if (!BareName(name))
      return Refuse(res, 400, "an upload is named by a bare file name (letters, digits, . - _), "
                              "not \"" + name + "\"");
    // The library's own limit is 4096 bytes higher, so a body of 65537 to 69632 bytes gets this
    // answer, and a larger one is refused before it reaches the route.
    if (req.body.size() > kMaxUpload)
      return Refuse(res, 413, "an upload holds at most " + std::to_string(kMaxUpload) + " bytes");
    // Inside the run's folder only, through the emulator's file writer: a
    // link planted at the name is replaced, never written through, and what
    // is not a regular file there (a FIFO) is refused rather than waited on.
    Folder folder;
    Result written = folder.Open(run_dir);
    if (written.ok) written = folder.Write(name, req.body, 0600);
    if (!written.ok) return Refuse(res, 409, "cannot write " + written.text);
    SendJson(res, 200, Json{{"ok", true}, {"name", name}, {"bytes", req.body.size()}});
  });
}

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}

WebServer::~WebServer() { Stop(); }

// To be called before Start, since request threads read `shown` without a lock.
void WebServer::ShowLinesAs(std::function<std::string(const std::string&)> shown) {
  impl_->shown = std::move(shown);
}

Result WebServer::Start(Live* live, const WebAddress& address, const std::string& run_dir,
                        Handler handler) {
  Impl& m = *impl_;
  m.live = live;
  m.handler = std::move(handler);
  m.run_dir = run_dir;
  m.bind_host = address.host;
  m.token = RandomToken();
  m.http.set_payload_max_length(kMaxUpload + 4096);
  // An open connection occupies one of the server's threads, so idle ones are let go after a
  // second.
  m.http.set_keep_alive_timeout(1);
  m.http.set_read_timeout(5, 0);
  m.http.set_write_timeout(5, 0);
  m.Routes();
  std::string host = address.host;
  // The socket call wants a bare address: "[::1]" is bound as "::1", while bind_host keeps the
  // brackets for HostOk and url.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  // Port 0 lets the system choose and yields the port it chose; a failure of either call ends as a
  // value that is not positive.
  const int port = address.port == 0 ? m.http.bind_to_any_port(host) : (m.http.bind_to_port(host, address.port) ? address.port : -1);
  if (port <= 0)
    return Error("--web: cannot listen on " + address.host + ":" + std::to_string(address.port) +
                 ": " + strerror(errno));
  m.port = port_ = port;
  // Browsers share cookies between all ports of a host, so the port in the name keeps two runs on
  // one machine from overwriting each other's token.
  m.cookie = "ptsim_" + std::to_string(port);
  m.thread = std::thread([&m] { m.http.listen_after_bind(); });
  return Ok();
}

void WebServer::Stop() {
  Impl& m = *impl_;
  // Makes Stop harmless before Start, after a failed Start, when `live` may still be null, and
  // when called again, as the destructor does.
  if (!m.thread.joinable()) return;
  m.live->Stop();  // ends every event stream, so that the server's threads come home
  m.http.stop();
  m.thread.join();
}

// Useful only after a successful Start: before it the token is empty and the port 0. The result
// carries the token, so whoever has it can drive the terminal.
std::string WebServer::url() const {
  const std::string host = impl_->bind_host.find(':') != std::string::npos && impl_->bind_host[0] != '['
                               ? "[" + impl_->bind_host + "]"
                               : impl_->bind_host;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + impl_->token;
}

}  // namespace ptsim
