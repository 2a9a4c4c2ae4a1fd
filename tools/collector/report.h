#pragma once
// The report: for a product and a period of days, users and sessions per
// day, the distributions of versions, systems and hardware (distinct
// clients), the top pages and events and the exceptions with their modules.
// As JSON (the /api answers) and as a page that shows each figure in a
// table and a chart, drawn by the chart library the collector serves itself.
#include <string>

#include "hit_store.h"

namespace gat::collector {

struct ReportPeriod {
  std::string product;  // "" : the product with the most hits
  std::string from;     // YYYY-MM-DD, inclusive; "" : 29 days before to
  std::string to;       // YYYY-MM-DD, inclusive; "" : today (UTC)
};

// False with error set when the database fails or a date is malformed.
bool ReportJson(HitDatabase& database, ReportPeriod period, std::string& json, std::string& error);
// The products with valid hits: [{"product":..,"hits":..,"name":..}].
bool ProductsJson(HitDatabase& database, std::string& json, std::string& error);

// The page for the report's JSON. token: carried by the page's form; nonce:
// the one inline script's (the page's security policy names it).
std::string ReportPage(const std::string& reportJson, const std::string& token, const std::string& nonce);

}  // namespace gat::collector
