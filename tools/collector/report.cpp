#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <unordered_map>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace gat::collector {
namespace {

using Json = nlohmann::json;

struct Distribution {
  const char* key;
  const char* title;
  const char* column;
  bool users;  // distinct clients; otherwise hits
};

constexpr Distribution kDistributions[] = {
    {"versions", "Versions (users)", "version", true},
    {"os", "Operating systems (users)", "os", true},
    {"devices", "Device classes (users)", "device", true},
    {"cpuVendors", "Processor vendors (users)", "cpu_vendor", true},
    {"cpuModels", "Processor models (users)", "cpu_model", true},
    {"memory", "Memory (users)", "memory", true},
    {"gpus", "Graphics adapters (users)", "gpu", true},
    {"resolutions", "Display resolutions (users)", "resolution", true},
    {"dpi", "Display scale / DPI (users)", "dpi", true},
    {"pages", "Top pages (views)", "page", false},
    {"events", "Top events (hits)", "event_name", false},
};

constexpr int kTop = 20;

bool IsDay(const std::string& day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (day[i] < '0' || day[i] > '9') return false;
  }
  return true;
}

std::string Day(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Numbers for texts, in the order they first come.
class Numbering {
 public:
  std::uint32_t Of(std::string_view text) {
    const auto it = m_numbers.find(text);
    if (it != m_numbers.end()) return it->second;
    const auto number = static_cast<std::uint32_t>(m_texts.size());
    m_texts.emplace_back(text);
    m_numbers.emplace(m_texts.back(), number);
    return number;
  }
  const std::string& Text(std::uint32_t number) const { return m_texts[number]; }
  std::size_t Size() const { return m_texts.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::deque<std::string> m_texts;  // stable addresses: the map's keys view them
  std::unordered_map<std::string_view, std::uint32_t, Hash, std::equal_to<>> m_numbers;
};

}  // namespace

bool ProductsJson(HitDatabase& database, std::string& json, std::string& error) {
  Rows rows;
  // Only valid hits name a product: the index answers this alone.
  if (!database.Select("SELECT product, COUNT(*) AS n FROM hits WHERE product <> ''"
                       " GROUP BY product ORDER BY n DESC, product",
                       {}, rows, error)) {
    return false;
  }
  Json list = Json::array();
  for (const auto& row : rows) list.push_back({{"product", row[0]}, {"hits", std::stoll(row[1])}});
  json = Dump(list);
  return true;
}

bool ReportJson(HitDatabase& database, ReportPeriod period, std::string& json, std::string& error) {
  const auto now = std::chrono::system_clock::now();
  if (period.to.empty()) period.to = Day(now);
  if (period.from.empty()) period.from = Day(now - std::chrono::hours(24 * 29));
  if (!IsDay(period.from) || !IsDay(period.to)) {
    error = "from and to are days: YYYY-MM-DD";
    return false;
  }
  std::string productsText;
  if (!ProductsJson(database, productsText, error)) return false;
  const Json products = Json::parse(productsText);
  if (period.product.empty() && !products.empty()) period.product = products[0]["product"].get<std::string>();

  Json report = {{"product", period.product}, {"from", period.from}, {"to", period.to}, {"products", products}};

  // One pass over the period's rows; the figures are counted here, so that
  // the database reads each row once whatever the number of figures. Texts
  // are numbered as they come (no copy per row), distinct pairs found by
  // sorting numbers.
  Numbering clients, sessionKeys, dayNames;
  std::vector<std::vector<std::uint32_t>> dayUsers, daySessions;
  std::vector<Numbering> labels(std::size(kDistributions));
  std::vector<std::vector<std::uint64_t>> pairs(std::size(kDistributions));  // label << 32 | client
  std::vector<std::vector<long long>> counts(std::size(kDistributions));
  std::map<std::pair<std::string, std::string>, long long> exceptions;
  std::string sql = "SELECT day, client, session_key";
  for (const Distribution& d : kDistributions) sql += std::string(", ") + d.column;
  sql += ", module, exception FROM hits WHERE valid = 1 AND product = ? AND day >= ? AND day <= ?";
  constexpr std::size_t first = 3;
  // A period that holds most of the hits is read without the index.
  Rows share;
  if (database.TakesRowsHint() &&
      !database.Select("SELECT (SELECT COUNT(*) FROM hits WHERE product = ? AND day >= ? AND day <= ?),"
                       " (SELECT COUNT(*) FROM hits)",
                       {period.product, period.from, period.to}, share, error)) {
    return false;
  }
  const bool mostRows = !share.empty() && std::stoll(share[0][0]) * 3 > std::stoll(share[0][1]);
  const bool ok = database.Scan(
      sql, {period.product, period.from, period.to},
      [&](const std::vector<std::string_view>& row) {
        const std::uint32_t day = dayNames.Of(row[0]);
        if (day >= dayUsers.size()) {
          dayUsers.resize(day + 1);
          daySessions.resize(day + 1);
        }
        const std::uint32_t client = clients.Of(row[1]);
        dayUsers[day].push_back(client);
        if (!row[2].empty()) daySessions[day].push_back(sessionKeys.Of(row[2]));
        for (std::size_t i = 0; i < std::size(kDistributions); ++i) {
          const std::string_view value = row[first + i];
          if (value.empty()) continue;
          const std::uint32_t label = labels[i].Of(value);
          if (kDistributions[i].users) {
            pairs[i].push_back(static_cast<std::uint64_t>(label) << 32 | client);
          } else {
            if (label >= counts[i].size()) counts[i].resize(label + 1);
            ++counts[i][label];
          }
        }
        const std::size_t last = first + std::size(kDistributions);
        if (!row[last + 1].empty()) ++exceptions[{std::string(row[last]), std::string(row[last + 1])}];
      },
      error, mostRows);
  if (!ok) return false;

  auto distinct = [](std::vector<std::uint32_t>& values) {
    std::sort(values.begin(), values.end());
    return static_cast<std::size_t>(std::unique(values.begin(), values.end()) - values.begin());
  };
  std::map<std::string, std::pair<std::size_t, std::size_t>> days;  // users, sessions
  std::vector<std::uint32_t> allSessions;
  for (std::uint32_t d = 0; d < dayUsers.size(); ++d) {
    allSessions.insert(allSessions.end(), daySessions[d].begin(), daySessions[d].end());
    days[dayNames.Text(d)] = {distinct(dayUsers[d]), distinct(daySessions[d])};
  }
  Json perDay = Json::array();
  for (const auto& [day, figures] : days) {
    perDay.push_back({{"day", day}, {"users", figures.first}, {"sessions", figures.second}});
  }
  report["days"] = perDay;
  report["users"] = clients.Size();
  report["sessions"] = distinct(allSessions);
  // The most frequent first, then by label; at most kTop.
  auto top = [](std::vector<std::pair<std::string, long long>> items) {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (items.size() > kTop) items.resize(kTop);
    return items;
  };
  for (std::size_t i = 0; i < std::size(kDistributions); ++i) {
    std::vector<long long> perLabel = counts[i];
    perLabel.resize(labels[i].Size());
    if (kDistributions[i].users) {
      std::sort(pairs[i].begin(), pairs[i].end());
      pairs[i].erase(std::unique(pairs[i].begin(), pairs[i].end()), pairs[i].end());
      for (std::uint64_t pair : pairs[i]) ++perLabel[pair >> 32];
    }
    std::vector<std::pair<std::string, long long>> items;
    for (std::uint32_t label = 0; label < perLabel.size(); ++label)
      items.emplace_back(labels[i].Text(label), perLabel[label]);
    Json list = Json::array();
    for (const auto& [label, value] : top(std::move(items))) list.push_back({{"label", label}, {"value", value}});
    report[kDistributions[i].key] = {{"title", kDistributions[i].title}, {"items", list}};
  }
  std::vector<std::pair<std::pair<std::string, std::string>, long long>> sorted(exceptions.begin(), exceptions.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (sorted.size() > kTop) sorted.resize(kTop);
  Json list = Json::array();
  for (const auto& [key, value] : sorted)
    list.push_back({{"module", key.first}, {"description", key.second}, {"value", value}});
  report["exceptions"] = list;
  json = Dump(report);
  return true;
}

std::string ReportPage(const std::string& reportJson, const std::string& token, const std::string& nonce) {
  const Json report = Json::parse(reportJson, nullptr, false);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>gat-collector report</title>\n"
      "<style>body{font-family:sans-serif;margin:1.5em;color:#222}h1{font-size:1.4em}"
      "section{display:inline-block;vertical-align:top;width:560px;margin:0 1.5em 1.5em 0}"
      "h2{font-size:1.05em;margin:.2em 0}table{border-collapse:collapse;font-size:.85em;margin-top:.4em}"
      "td,th{border-bottom:1px solid #ddd;padding:2px 8px;text-align:left}td.value{text-align:right}"
      ".chart{height:220px}.totals span{margin-right:2em;font-size:1.1em}</style>\n"
      "<script src=\"/static/chart.js\"></script></head><body>\n";
  const std::string product = report.value("product", "");
  page += "<h1>Report: <span id=\"product\">" + Html(product) + "</span></h1>\n";
  page += "<form method=\"get\" action=\"/report\">Product <select name=\"product\">";
  for (const Json& p : report.value("products", Json::array())) {
    const std::string name = p.value("product", "");
    page +=
        "<option value=\"" + Html(name) + "\"" + (name == product ? " selected" : "") + ">" + Html(name) + "</option>";
  }
  page += "</select> from <input type=\"date\" name=\"from\" value=\"" + Html(report.value("from", "")) +
          "\"> to <input type=\"date\" name=\"to\" value=\"" + Html(report.value("to", "")) + "\">";
  if (!token.empty()) page += "<input type=\"hidden\" name=\"token\" value=\"" + Html(token) + "\">";
  page += " <button>Show</button></form>\n";
  page += "<p class=\"totals\"><span>Users: <b id=\"users\">" + std::to_string(report.value("users", 0LL)) +
          "</b></span><span>Sessions: <b id=\"sessions\">" + std::to_string(report.value("sessions", 0LL)) +
          "</b></span></p>\n";

  page +=
      "<section style=\"width:1140px\"><h2>Users and sessions per day</h2><div class=\"chart\"><canvas "
      "id=\"chart-days\"></canvas></div>"
      "<table id=\"days\"><tr><th>Day</th><th>Users</th><th>Sessions</th></tr>";
  for (const Json& d : report.value("days", Json::array())) {
    page += "<tr><td class=\"label\">" + Html(d.value("day", "")) + "</td><td class=\"value users\">" +
            std::to_string(d.value("users", 0LL)) + "</td><td class=\"value sessions\">" +
            std::to_string(d.value("sessions", 0LL)) + "</td></tr>";
  }
  page += "</table></section>\n";
  for (const Distribution& d : kDistributions) {
    const Json section = report.value(d.key, Json::object());
    page += "<section><h2>" + Html(section.value("title", "")) + "</h2><div class=\"chart\"><canvas id=\"chart-" +
            std::string(d.key) + "\"></canvas></div><table id=\"" + d.key + "\">";
    for (const Json& item : section.value("items", Json::array())) {
      page += "<tr><td class=\"label\">" + Html(item.value("label", "")) + "</td><td class=\"value\">" +
              std::to_string(item.value("value", 0LL)) + "</td></tr>";
    }
    page += "</table></section>\n";
  }
  page +=
      "<section style=\"width:1140px\"><h2>Exceptions</h2><table "
      "id=\"exceptions\"><tr><th>Module</th><th>Description</th><th>Hits</th></tr>";
  for (const Json& e : report.value("exceptions", Json::array())) {
    page += "<tr><td class=\"module\">" + Html(e.value("module", "")) + "</td><td class=\"label\">" +
            Html(e.value("description", "")) + "</td><td class=\"value\">" + std::to_string(e.value("value", 0LL)) +
            "</td></tr>";
  }
  page += "</table></section>\n";

  // The figures again for the charts; '<' escaped so that no text of a hit
  // can end the script element.
  std::string data = Dump(report);
  std::string safe;
  for (char c : data) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
  page += "<script id=\"report-data\" type=\"application/json\">" + safe + "</script>\n";
  page +=
      "<script nonce=\"" + nonce +
      "\">\n"
      "(function () {\n"
      "  var report = JSON.parse(document.getElementById('report-data').textContent);\n"
      "  if (typeof Chart === 'undefined') { document.body.dataset.charts = 'missing'; return; }\n"
      "  Chart.defaults.animation = false;\n"
      "  var drawn = 0;\n"
      "  new Chart(document.getElementById('chart-days'), {type: 'line', data: {\n"
      "    labels: report.days.map(function (d) { return d.day; }),\n"
      "    datasets: [{label: 'users', borderColor: '#2b6cb0', backgroundColor: '#2b6cb0',\n"
      "                data: report.days.map(function (d) { return d.users; })},\n"
      "               {label: 'sessions', borderColor: '#dd6b20', backgroundColor: '#dd6b20',\n"
      "                data: report.days.map(function (d) { return d.sessions; })}]},\n"
      "    options: {maintainAspectRatio: false}});\n"
      "  drawn++;\n"
      "  ['versions','os','devices','cpuVendors','cpuModels','memory','gpus','resolutions','dpi','pages','events']\n"
      "    .forEach(function (key) {\n"
      "      var items = report[key].items;\n"
      "      new Chart(document.getElementById('chart-' + key), {type: 'bar', data: {\n"
      "        labels: items.map(function (i) { return i.label; }),\n"
      "        datasets: [{label: report[key].title, backgroundColor: '#4c9f70',\n"
      "                    data: items.map(function (i) { return i.value; })}]},\n"
      "        options: {indexAxis: 'y', maintainAspectRatio: false, plugins: {legend: {display: false}}}});\n"
      "      drawn++;\n"
      "    });\n"
      "  document.body.dataset.charts = String(drawn);\n"
      "})();\n"
      "</script>\n</body></html>\n";
  return page;
}

}  // namespace gat::collector
