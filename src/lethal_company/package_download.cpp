/*
 * Fetches one package archive over HTTPS and stores it in a packages folder. build_download_client
 * makes an HTTP client whose redirect policy counts the redirects it follows, and
 * fetch_package_archive resets and reads that same counter to judge the response. The size of the
 * body goes into a running total that the caller carries from one package to the next.
 * download_package_archive runs the fetch first and touches the disk only once it has succeeded.
 */
#include "lethal_company/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lethal_company/library.hpp"
#include "lethal_company/thunderstore_urls.hpp"

namespace orvel::lethal_company {
namespace {

// The phrase comes from this table, not from the server. A code that is not listed, such as 299,
// gets the placeholder at the end.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// Unsigned addition wraps, and a wrapped sum is smaller than either operand; it is replaced by the
// largest value so that a limit check still trips.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Creates the file or replaces its contents. It does not create folders, and O_NOFOLLOW makes it
// fail if the last path component is a symbolic link. After a failed write the partial file stays
// behind.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code error;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = {errno, std::system_category()};
      break;
    }
    // write may accept only part of the data; the view shrinks by that part and the loop goes on
    // with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The descriptor is closed on each path, but an earlier write error is kept, as it is the cause
  // worth reporting.
  if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
  return error;
}

}  // namespace

// Gives for example "404 Not Found" for 404.
std::string status_with_reason(int status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

orvel::expected<DownloadClient, std::string> build_download_client(DownloadLimits limits) {
  // The counter is held jointly by the redirect callback and the returned DownloadClient, so it
  // lives as long as either of them does.
  auto followed = std::make_shared<std::atomic<unsigned>>(0);
  core::HttpClientSettings settings;
  settings.user_agent = std::string(kThunderstoreUserAgent);
  settings.total_timeout = limits.timeout;
  settings.https_only = true;
  settings.redirect_policy = [followed](const core::Url& target,
                                        std::span<const core::Url> visited) {
    core::RedirectDecision decision = thunderstore_download_redirect_policy(target, visited);
    // Only redirects the policy agrees to follow are counted; a refused one leaves the counter as
    // it was.
    if (decision.action == core::RedirectDecision::Action::follow) followed->fetch_add(1);
    return decision;
  };
  auto http = core::HttpClient::create(std::move(settings));
  if (!http) return orvel::make_unexpected(http.error().detail);
  return DownloadClient{std::move(*http), limits, std::move(followed)};
}

// Returns the archive bytes, or a message for the user that starts with the package label, except
// for the profile limit. running_total changes only once a body has arrived.
orvel::expected<std::string, std::string> fetch_package_archive(const DownloadClient& client,
                                                                const ResolvedPackage& package,
                                                                std::uint64_t& running_total,
                                                                std::stop_token stop) {
  const std::string label = package_label(package);
  const std::string& address = package.version.download_url;
  // The listed address is checked as text before it is parsed, and nothing is sent if either step
  // fails.
  if (!is_listed_package_download_url(address)) {
    return orvel::fail(fmt::format("{} uses an untrusted download address.", label));
  }
  auto url = core::Url::parse(address);
  if (!url) return orvel::fail(fmt::format("{} uses an untrusted download address.", label));
  // Must be worked out before the URL is moved into the request below.
  const bool listed_is_archive = is_trusted_package_download_url(*url);
  const std::uint64_t limit = client.limits.package_bytes;

  // The counter belongs to the client, not to the request, so it starts again at 0 here. Fetches
  // through one client must therefore run one after another.
  client.redirects_followed->store(0);
  core::HttpRequest request;
  request.url = std::move(*url);
  // The cap also covers a response that announces no length, which the length check below lets
  // through.
  request.cap = limit;
  request.stop = std::move(stop);
  // The body is judged only after the status, the final address and the announced length, in
  // that order, so each refusal is seen from the head and no refused body is transferred.
  request.accept_status = [](int status) { return status >= 200 && status <= 299; };
  request.accept_length = [&client, listed_is_archive, limit](std::optional<std::uint64_t> n) {
    // A listed address that is not itself an archive address is acceptable only as the start of a
    // redirect; if no redirect was followed, the response is refused.
    if (!listed_is_archive && client.redirects_followed->load() == 0) return false;
    return !(n && *n > limit);
  };
  auto response = client.http.send(request);
  if (!response) {
    const core::HttpError& error = response.error();
    // Too large as announced and too large while streaming give the same message, since the
    // difference does not matter to the user.
    if (error.kind == core::HttpErrorKind::streamed_too_large ||
        error.kind == core::HttpErrorKind::declared_too_large) {
      return orvel::fail(fmt::format("{} exceeds the package size limit.", label));
    }
    // A failure after the response began is reported as an interruption, one before it as a failed
    // download.
    if (error.response_started) {
      return orvel::fail(fmt::format("{} download was interrupted.", label));
    }
    return orvel::fail(fmt::format("{} could not be downloaded.", label));
  }
  if (!response->ok()) {
    return orvel::fail(
        fmt::format("{} returned HTTP {}.", label, status_with_reason(response->status)));
  }
  // The address that finally answered must be a trusted archive address itself, wherever the
  // redirects led.
  if (!is_trusted_package_download_url(response->final_url)) {
    return orvel::fail(fmt::format("{} redirected to an untrusted download address.", label));
  }
  if (response->content_length && *response->content_length > limit) {
    return orvel::fail(fmt::format("{} exceeds the package size limit.", label));
  }
  std::string body = std::move(response->body);
  running_total = saturating_add(running_total, body.size());
  // The body is counted before the test, so running_total stays raised after a refusal. With a
  // limit of 100 and 80 used, a body of 30 leaves 110 and fails.
  if (running_total > client.limits.profile_bytes) {
    return orvel::fail(std::string("The resolved modpack exceeds Orvel's profile size limit."));
  }
  return body;
}

// position keeps the packages apart: 3 gives "package-3.zip", next to the folder "package-3" from
// package_extraction_path.
std::filesystem::path package_archive_path(const std::filesystem::path& packages_folder,
                                           std::size_t position) {
  return packages_folder / fmt::format("package-{}.zip", position);
}

std::filesystem::path package_extraction_path(const std::filesystem::path& packages_folder,
                                              std::size_t position) {
  return packages_folder / fmt::format("package-{}", position);
}

// Returns the path of the stored archive; unpacking it is left to the caller. A failure can leave
// the extraction folder or a partial archive in packages_folder.
orvel::expected<std::filesystem::path, std::string> download_package_archive(
    const DownloadClient& client, const ResolvedPackage& package, std::size_t position,
    const std::filesystem::path& packages_folder, std::uint64_t& running_total,
    std::stop_token stop) {
  auto body = fetch_package_archive(client, package, running_total, std::move(stop));
  if (!body) return orvel::make_unexpected(std::move(body).error());
  std::error_code error;
  // Creating the extraction folder also creates packages_folder above it, which the archive file
  // written next needs.
  std::filesystem::create_directories(package_extraction_path(packages_folder, position), error);
  if (error) return orvel::make_unexpected(os_error_text(error));
  std::filesystem::path archive = package_archive_path(packages_folder, position);
  error = write_whole_file(archive, *body);
  // Swapping with an empty string releases the archive's memory at once, where clear() may keep
  // the buffer. The write error is looked at afterwards, so the memory goes in both cases.
  std::string().swap(*body);
  if (error) return orvel::make_unexpected(os_error_text(error));
  return archive;
}

}  // namespace orvel::lethal_company
