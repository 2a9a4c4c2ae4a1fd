// Random sequences of edits applied to RkString and to a RkText
// model side by side, with copies kept alive so that buffers are shared,
// locked and released in every order. Run under ASan/UBSan this also checks
// that no operation reads or writes outside a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "string_probe.h"

namespace {

using gat::test::Text;
using RkOSAL::RkString;

struct Pair {
  RkString rk;
  RkText model;
};

RkText RandomText(std::mt19937& rng, int maxLength) {
  static const RkWChar kAlphabet[] = RK_WTEXT("ab c,\t\u00E9\uFFFF");
  std::uniform_int_distribution<int> length(0, maxLength);
  std::uniform_int_distribution<int> pick(0, 7);
  RkText s;
  for (int n = length(rng); n > 0; --n) s.push_back(kAlphabet[pick(rng)]);
  return s;
}

void ReplaceAll(RkText& s, const RkText& from, const RkText& to) {
  for (std::size_t at = s.find(from); at != RkText::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

class RkStringModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(RkStringModel, RandomEditsMatchTheModel) {
  std::mt19937 rng(GetParam());
  std::vector<Pair> pool(8);
  std::uniform_int_distribution<int> which(0, 7);
  std::uniform_int_distribution<int> op(0, 18);
  for (int step = 0; step < 6000; ++step) {
    Pair& p = pool[static_cast<std::size_t>(which(rng))];
    const Pair& other = pool[static_cast<std::size_t>(which(rng))];
    const int length = static_cast<int>(p.model.size());
    std::uniform_int_distribution<int> index(0, length);
    const RkText text = RandomText(rng, step % 50 == 0 ? 700 : 40);
    const int kind = op(rng);
    const RkText before = Text(p.rk);
    switch (kind) {
      case 0:
        p.rk = text.c_str();
        p.model = text;
        break;
      case 1:
        p.rk += text.c_str();
        p.model += text;
        break;
      case 2:
        p.rk += RK_WTEXT('x');
        p.model += RK_WTEXT('x');
        break;
      case 3: {  // share, then keep the copy elsewhere
        RkString copy(other.rk);
        RkText model = other.model;
        p.rk = copy;
        p.model = model;
        break;
      }
      case 4: {
        const int at = index(rng);
        EXPECT_EQ(p.rk.Insert(at, text.c_str()), length + static_cast<int>(text.size()));
        p.model.insert(static_cast<std::size_t>(at), text);
        break;
      }
      case 5: {
        const int at = index(rng);
        const int count = std::uniform_int_distribution<int>(0, length - at)(rng);
        EXPECT_EQ(p.rk.Delete(at, count), length);
        if (count > 0 && at < length) p.model.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
        break;
      }
      case 6: {
        const RkText from = text.substr(0, 2), to = RandomText(rng, 3);
        if (from.empty()) break;
        p.rk.Replace(from.c_str(), to.c_str());
        ReplaceAll(p.model, from, to);
        break;
      }
      case 7:
        p.rk.Trim();
        p.model.erase(0, p.model.find_first_not_of(RK_WTEXT(" \t")));
        p.model.erase(p.model.find_last_not_of(RK_WTEXT(" \t")) + 1);
        break;
      case 8:
        if (length > 0) {
          const int at = std::uniform_int_distribution<int>(0, length - 1)(rng);
          p.rk.SetAt(at, RK_WTEXT('#'));
          p.model[static_cast<std::size_t>(at)] = RK_WTEXT('#');
        }
        break;
      case 9: {
        const int first = index(rng), count = index(rng);
        p.rk = other.rk.Mid(first, count);
        const std::size_t f = std::min<std::size_t>(static_cast<std::size_t>(first), other.model.size());
        p.model = other.model.substr(f, static_cast<std::size_t>(count));
        break;
      }
      case 10:
        p.rk.LockBuffer();
        break;
      case 11:
        p.rk.UnlockBuffer();
        break;
      case 12:
        p.rk.FreeExtra();
        break;
      case 13:
        p.rk.Remove(RK_WTEXT(' '));
        std::erase(p.model, RK_WTEXT(' '));
        break;
      case 14:
        p.rk.Empty();
        p.model.clear();
        break;
      case 15: {
        const int keep = index(rng);
        p.rk.GetBufferSetLength(keep);
        p.model.resize(static_cast<std::size_t>(keep));
        break;
      }
      case 16:
        p.rk.MakeReverse();
        p.model.assign(p.model.rbegin(), p.model.rend());
        break;
      case 17:
        p.model = p.model + other.model;
        p.rk = p.rk + other.rk;
        break;
      case 18:
        p.model = other.model + RK_WTEXT("|") + RkText(RK_WTEXT("42"));
        p.rk.Format(RK_WTEXT("%s|%d"), other.rk.c_str(), 42);
        break;
    }
    ASSERT_EQ(Text(p.rk), p.model) << "step " << step << " operation " << kind << " from " << before.size() << " units";
    for (std::size_t k = 0; k < pool.size(); ++k)
      ASSERT_EQ(Text(pool[k].rk), pool[k].model) << "step " << step << " operation " << kind << " changed string " << k;
    ASSERT_LE(p.rk.GetLength(), p.rk.GetAllocLength());
    ASSERT_EQ(p.rk.c_str()[p.rk.GetLength()], RK_WTEXT('\0'));
  }
  for (const Pair& p : pool) EXPECT_EQ(Text(p.rk), p.model);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RkStringModel, ::testing::Values(20240607u, 1u, 77u, 4242u));

}  // namespace
