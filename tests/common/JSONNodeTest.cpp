/*
 * Tests the JSON nodes: TJSONbase as a leaf holding a Variant, and TJSONlist and TJSONobject as
 * containers that can both be used as TJSONarray. The leaf tests check how SetValue turns each
 * Variant type into a JSON type, refuses others without change, and takes ownership of a container
 * given by reference. The container tests cover indexing, name lookup, parents, error messages,
 * ForEach walks while the callback changes the container, the order in which items are freed, and
 * trees deeper than the writer accepts. TCountedNode and TOrderedNode record their own
 * destruction, so that each test can see which nodes a container freed.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "JSON.h"

namespace {

// Runs f and returns the message of the TJSONError it throws, or a marker text if f returns
// normally; other exceptions pass on to the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const TJSONError& e) {
    return e.Message().c_str();
  }
  return "(no TJSONError)";
}

// Counts live nodes of a test-only subclass, to see which nodes a container frees.
struct TCountedNode : TJSONbase {
  // The count rises in the constructor and falls in the destructor, so live is the number of these
  // nodes not yet freed.
  explicit TCountedNode(int& live, TJSONarray* parent = nullptr) : TJSONbase(parent), live_(live) { ++live_; }
  ~TCountedNode() override { --live_; }
  // Held by reference: the counter must outlive every node that counts into it.
  int& live_;
};

TEST(TJSONbase, SetValueConvertsByTag) {
  TJSONbase node;
  EXPECT_EQ(node.GetJSONType(), jtNull);
  EXPECT_TRUE(node.GetValue().IsNull());
  EXPECT_EQ(node.GetParent(), nullptr);

  struct Case {
    Variant value;
    uint8_t type;
    uint16_t tag;
  };
  // Every integer width becomes varInt64, Single and Currency become varDouble, wide and narrow
  // strings both become varString, and an empty Variant becomes null.
  const Case cases[] = {
      {Variant::Empty(), jtNull, varNull},
      {Variant(true), jtBoolean, varBoolean},
      {Variant::FromInt16(5), jtInteger, varInt64},
      {Variant::FromUInt8(200), jtInteger, varInt64},
      {Variant(int32_t{-3}), jtInteger, varInt64},
      {Variant::FromSingle(1.5f), jtFloat, varDouble},
      {Variant::FromCurrency(15000), jtFloat, varDouble},
      {Variant(WideString(u"wide")), jtString, varString},
      {Variant("digits 123"), jtString, varString},
  };
  for (const auto& c : cases) {
    node.SetValue(c.value);
    EXPECT_EQ(node.GetJSONType(), c.type) << c.value.VType();
    EXPECT_EQ(node.GetValue().VType(), c.tag) << c.value.VType();
  }
  node.SetValue(Variant::FromInt16(5));
  EXPECT_EQ(node.GetValue().AsInt64(), 5);
  // Currency keeps four decimal places, so 15000 reads back as 1.5.
  node.SetValue(Variant::FromCurrency(15000));
  EXPECT_EQ(node.GetValue().AsDouble(), 1.5);
  node.SetValue(Variant(WideString(u"wide")));
  // The wide string is stored as varString, readable as an AnsiString.
  EXPECT_EQ(node.GetValue().AsAnsiString(), "wide");
}

TEST(TJSONbase, RefusedValuesLeaveTheNodeAsItWas) {
  TJSONbase node;
  node.SetValue(Variant(int64_t{7}));
  TJSONbase leaf;
  int32_t someInt = 1;
  // Dates and Variant arrays are refused as value types, while references that lead to no
  // container, whether a leaf or null, are refused as container types.
  const std::vector<std::pair<Variant, const char*>> refused = {
      {Variant::FromDate(1.0), kSJSONValueType},
      {Variant::CreateArray(0, 1), kSJSONValueType},
      {Variant::ByRef(static_cast<TJSONbase*>(&leaf)), kSJSONContainerType},
      {Variant::ByRef(nullptr), kSJSONContainerType},
  };
  for (const auto& entry : refused) {
    EXPECT_EQ(ErrorOf([&] { node.SetValue(entry.first); }), entry.second) << entry.first.VType();
    // After each refusal the earlier integer 7 is still in place.
    EXPECT_EQ(node.GetJSONType(), jtInteger);
    EXPECT_EQ(node.GetValue().AsInt64(), 7);
  }
  // A bare reference to an object that is no node.
  System::TObject other;
  EXPECT_EQ(ErrorOf([&] { node.SetValue(Variant::ByRef(&other)); }), kSJSONContainerType);
  EXPECT_EQ(node.GetValue().AsInt64(), 7);
  // A typed reference (not copied on the way, which would read the value it points at).
  EXPECT_EQ(ErrorOf([&] { node.SetValue(Variant::ByRef(varInteger, &someInt)); }), kSJSONValueType);
  EXPECT_EQ(node.GetValue().AsInt64(), 7);
}

TEST(TJSONbase, WrapsAContainerAndFreesIt) {
  int live = 0;
  {
    TJSONbase node;
    // The list reaches node through a reference Variant, and from then on node owns it.
    auto* list = new TJSONlist;
    list->Add(std::make_unique<TCountedNode>(live));
    node.SetValue(Variant::ByRef(static_cast<TJSONbase*>(list)));
    EXPECT_EQ(node.GetJSONType(), jtList);
    EXPECT_EQ(node.GetValue().RefPointer(), list);
    // The same container again is kept, not freed.
    node.SetValue(Variant::ByRef(static_cast<TJSONbase*>(list)));
    // Handing over the same container again neither frees it nor adds to it: the one counted child
    // still lives.
    EXPECT_EQ(live, 1);
    // A leaf that wraps a container still refuses count and index access itself.
    EXPECT_EQ(ErrorOf([&] { node.GetCount(); }), kSJSONNoCount);
    EXPECT_EQ(ErrorOf([&] { node.GetItem(0); }), kSJSONNoIndex);
    node.SetValue(Variant(true));
    // Replacing the wrapped list with a plain value frees the list and its child.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(node.GetJSONType(), jtBoolean);

    auto* object = new TJSONobject;
    object->Add("k", std::make_unique<TCountedNode>(live));
    node.SetValue(Variant::ByRef(static_cast<TJSONbase*>(object)));
    // The object and its counted member are freed when node goes out of scope below.
    EXPECT_EQ(node.GetJSONType(), jtObject);
  }
  // Destroying the wrapping node frees the wrapped object too.
  EXPECT_EQ(live, 0);
}

TEST(TJSONbase, LeafRefusesContainerOperations) {
  TJSONbase leaf;
  // A plain leaf answers every index, name and count request with an error rather than null.
  EXPECT_EQ(ErrorOf([&] { leaf.GetItem(0); }), kSJSONNoIndex);
  EXPECT_EQ(ErrorOf([&] { leaf.SetItem(0, nullptr); }), kSJSONNoIndex);
  EXPECT_EQ(ErrorOf([&] { leaf.GetItemByName("a"); }), kSJSONNoIndex);
  EXPECT_EQ(ErrorOf([&] { leaf.SetItemByName("a", nullptr); }), kSJSONNoIndex);
  EXPECT_EQ(ErrorOf([&] { leaf.GetName(0); }), kSJSONNoIndex);
  EXPECT_EQ(ErrorOf([&] { leaf.GetCount(); }), kSJSONNoCount);
}

TEST(TJSONlist, IndexesAndErrors) {
  int live = 0;
  TJSONlist list;
  EXPECT_EQ(list.GetJSONType(), jtList);
  // On an empty list this name lookup returns null, while the same call on the filled list below
  // throws.
  EXPECT_EQ(list.GetItemByName("x"), nullptr);
  list.Add(int32_t{1});
  list.Add("two");
  list.Add(std::make_unique<TCountedNode>(live));
  EXPECT_EQ(list.Count(), 3);
  // Values added by value get the list as parent, but a node added ready-made keeps the parent it
  // was built with.
  EXPECT_EQ(list.GetItem(0)->GetParent(), &list);
  EXPECT_EQ(list.GetItem(2)->GetParent(), nullptr);  // a given node keeps its parent
  // GetItem answers an out-of-range index, negative ones included, with null, whereas SetItem
  // throws with the index and the count in its message.
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(ErrorOf([&] { list.SetItem(3, nullptr); }), "Index (3) is outside the array (3)");
  EXPECT_EQ(ErrorOf([&] { list.GetItemByName("x"); }), kSJSONStringIndex);
  EXPECT_EQ(ErrorOf([&] { list.SetItemByName("x", nullptr); }), kSJSONStringIndex);
  EXPECT_EQ(ErrorOf([&] { list.GetName(0); }), kSJSONStringIndex);
  // A container has no single value to get or set.
  EXPECT_EQ(ErrorOf([&] { list.GetValue(); }), kSJSONNoValue);
  EXPECT_EQ(ErrorOf([&] { list.SetValue(Variant(true)); }), kSJSONNoValue);

  // A refused item stays with the caller.
  auto keep = std::make_unique<TJSONbase>();
  EXPECT_EQ(ErrorOf([&] { list.SetItem(-1, std::move(keep)); }), "Index (-1) is outside the array (3)");
  EXPECT_NE(keep, nullptr);

  // SetItem frees the node it drops; no node stores a null node.
  list.SetItem(2, nullptr);
  EXPECT_EQ(live, 0);
  // Index 2 now holds a fresh null-typed node whose parent is the list.
  EXPECT_EQ(list.GetItem(2)->GetJSONType(), jtNull);
  EXPECT_EQ(list.GetItem(2)->GetParent(), &list);

  list.Add(nullptr);
  // Add(nullptr) likewise appends a null-typed node owned by the list.
  EXPECT_EQ(list.GetItem(3)->GetJSONType(), jtNull);
  EXPECT_EQ(list.GetItem(3)->GetParent(), &list);

  list.Add(std::make_unique<TCountedNode>(live));
  list.Clear();
  // Clear frees every item, counted ones included.
  EXPECT_EQ(live, 0);
  EXPECT_EQ(list.Count(), 0);
}

// True when list.Add accepts an argument of type T; it lets the checks below ask at compile time
// which types reach an overload.
template <typename T>
concept ListAdds = requires(TJSONlist& list, T&& value) { list.Add(std::forward<T>(value)); };

// A node pointer must not become the boolean true (and leak the node): pointers reach the node
// overload or do not compile.
TEST(TJSONlist, PointersAreNoBooleans) {
  // Raw pointers, to nodes or not, must fail to compile, while strings, bool, nullptr and owning
  // pointers must compile.
  EXPECT_FALSE(ListAdds<TJSONbase*>);
  EXPECT_FALSE(ListAdds<TJSONlist*>);
  EXPECT_FALSE(ListAdds<const TJSONobject*>);
  EXPECT_FALSE(ListAdds<int32_t*>);
  EXPECT_FALSE(ListAdds<void*>);
  EXPECT_TRUE(ListAdds<const char*>);
  EXPECT_TRUE(ListAdds<char*>);
  EXPECT_TRUE(ListAdds<const char (&)[4]>);
  EXPECT_TRUE(ListAdds<bool>);
  EXPECT_TRUE(ListAdds<std::nullptr_t>);
  EXPECT_TRUE(ListAdds<std::unique_ptr<TJSONbase>>);
  EXPECT_TRUE(ListAdds<std::unique_ptr<TJSONlist>>);
}

TEST(TJSONobject, MembersByName) {
  int live = 0;
  TJSONobject object;
  EXPECT_EQ(object.GetJSONType(), jtObject);
  // Names are case-sensitive: "a" and "A" are two members.
  object.Add("a", "lower");
  object.Add("A", "upper");
  EXPECT_EQ(object.GetItemByName("a")->GetValue().AsAnsiString(), "lower");
  EXPECT_EQ(object.GetItemByName("A")->GetValue().AsAnsiString(), "upper");
  EXPECT_EQ(object.GetItemByName("b"), nullptr);
  EXPECT_EQ(object.GetItemByName("a")->GetParent(), &object);
  // An empty name is an error for lookup, set and add alike.
  EXPECT_EQ(ErrorOf([&] { object.GetItemByName(""); }), kSJSONEmptyName);
  EXPECT_EQ(ErrorOf([&] { object.SetItemByName("", nullptr); }), kSJSONEmptyName);
  EXPECT_EQ(ErrorOf([&] { object.Add("", "v"); }), kSJSONEmptyName);
  auto keep = std::make_unique<TJSONbase>();
  EXPECT_EQ(ErrorOf([&] { object.Add("", std::move(keep)); }), kSJSONEmptyName);
  EXPECT_NE(keep, nullptr);
  EXPECT_EQ(ErrorOf([&] { object.GetValue(); }), kSJSONNoValue);
  // With two members, index 2 is out of range; the message gives the index and the count.
  EXPECT_EQ(ErrorOf([&] { object.GetName(2); }), "Index (2) is outside the array (2)");
  EXPECT_EQ(object.Count(), 2);

  // Names beyond ASCII, in code page 936, are distinct keys too.
  object.Add("\xD6\xD0", "zhong");
  object.Add("\xCE\xC4", "wen");
  EXPECT_EQ(object.GetItemByName("\xD6\xD0")->GetValue().AsAnsiString(), "zhong");
  EXPECT_EQ(object.GetItemByName("\xCE\xC4")->GetValue().AsAnsiString(), "wen");

  // SetItemByName appends a new name at the end.
  object.SetItemByName("new", nullptr);
  // Members 0 to 3 exist, so the new name lands at index 4.
  EXPECT_EQ(object.GetName(4), "new");
  EXPECT_EQ(object.GetItem(4)->GetJSONType(), jtNull);
  EXPECT_EQ(object.GetItem(4)->GetParent(), &object);
  (void)live;
}

TEST(TJSONobject, RepeatedNames) {
  int live = 0;
  TJSONobject object;
  object.Add("k", std::make_unique<TCountedNode>(live));
  object.Add("k", std::make_unique<TCountedNode>(live));
  TJSONbase* first = object.GetItem(0);
  TJSONbase* second = object.GetItem(1);
  EXPECT_EQ(object.Count(), 2);
  EXPECT_EQ(object.GetName(0), "k");
  EXPECT_EQ(object.GetName(1), "k");
  // With a repeated name, lookup finds the later member.
  EXPECT_EQ(object.GetItemByName("k"), second);
  object.SetItemByName("k", std::make_unique<TJSONbase>());
  // SetItemByName replaced and freed only the later "k"; the first one still sits at index 0.
  EXPECT_EQ(live, 1);
  EXPECT_EQ(object.GetItem(0), first);
  EXPECT_EQ(object.GetItemByName("k")->GetJSONType(), jtNull);
  EXPECT_EQ(object.Count(), 2);
}

TEST(TJSONobject, LookupsFollowLaterMembers) {
  // Lookups before, between and after adds, past the few members a bucket scan covers.
  TJSONobject object;
  // Lookup on an empty object gives null.
  EXPECT_EQ(object.GetItemByName("m0"), nullptr);
  for (int32_t i = 0; i < 40; ++i) {
    object.Add(AnsiString("m") + IntToStr(i), IntToStr(i));
    // Each new member is found at once while the object grows to 40.
    EXPECT_EQ(object.GetItemByName(AnsiString("m") + IntToStr(i)), object.GetItem(i));
  }
  object.Add("m7", "again");
  // The second "m7", at index 40, is what lookup now finds.
  EXPECT_EQ(object.GetItemByName("m7"), object.GetItem(40));
  for (int32_t i = 0; i < 40; ++i) {
    if (i == 7) continue;
    EXPECT_EQ(object.GetItemByName(AnsiString("m") + IntToStr(i))->GetValue().AsAnsiString(), IntToStr(i));
  }
}

TEST(TJSONobject, ClearGivesItemsUpWithoutFreeingThem) {
  int live = 0;
  TJSONobject object;
  object.Add("x", std::make_unique<TCountedNode>(live));
  // taken owns the member from here, since Clear below frees nothing; without it the node would
  // leak.
  std::unique_ptr<TJSONbase> taken(object.GetItem(0));
  object.Clear();
  EXPECT_EQ(live, 1);
  EXPECT_EQ(object.Count(), 0);
  EXPECT_EQ(object.GetItemByName("x"), nullptr);
  object.Add("x", "again");
  // Clear forgets the names too: the new "x" is found at index 0.
  EXPECT_EQ(object.GetItemByName("x"), object.GetItem(0));
  taken.reset();
  EXPECT_EQ(live, 0);
}

TEST(TJSONarray, ForEachWalksInOrderAndStops) {
  TJSONlist list;
  // A list's items reach the callback with their index as the name.
  for (int32_t i = 0; i < 3; ++i) list.Add(i);
  std::vector<std::string> names;
  list.ForEachMethod([&](const AnsiString& name, TJSONbase*, void*, bool&) { names.push_back(name.c_str()); }, nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));

  int calls = 0;
  // Setting stop ends the walk after the first item.
  list.ForEach([](const AnsiString&, TJSONbase*, void* data, bool& stop) { ++*static_cast<int*>(data), stop = true; }, &calls);
  EXPECT_EQ(calls, 1);

  TJSONobject object;
  object.ForEach([](const AnsiString&, TJSONbase*, void* data, bool&) { ++*static_cast<int*>(data); }, &calls);
  // An empty object makes no calls, so calls stays 1.
  EXPECT_EQ(calls, 1);

  object.Add("first", "1");
  object.Add("second", "2");
  names.clear();
  // Members appended by the callback are visited too.
  object.ForEachMethod(
      [&](const AnsiString& name, TJSONbase*, void*, bool&) {
        names.push_back(name.c_str());
        // The member added during the first call is visited at the end of the walk.
        if (names.size() == 1) object.Add("third", "3");
      },
      nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
}

// The names a callback receives stay readable while it adds members (the name list grows and
// moves) or clears the object (the name list lets its names go).
TEST(TJSONarray, ForEachNamesSurviveTheCallbacksChanges) {
  TJSONobject object;
  for (int32_t i = 0; i < 16; ++i) object.Add(AnsiString("member") + IntToStr(i), "v");
  std::vector<std::string> changed;
  int calls = 0;
  object.ForEachMethod(
      [&](const AnsiString& name, TJSONbase*, void*, bool& stop) {
        const std::string before = name.c_str();
        // Four adds per call take the object far past its sixteen members, yet the name the
        // callback holds must read as it did.
        for (int k = 0; k < 4; ++k) object.Add(AnsiString("extra") + IntToStr(object.Count()), "x");
        if (before != name.c_str()) changed.push_back(before);
        // Each call appends members that the walk would visit too, so the count of 20 is what ends
        // it.
        stop = ++calls == 20;
      },
      nullptr);
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(changed, std::vector<std::string>{});

  // Clearing gives the members up; the callback takes them to free them.
  std::vector<std::unique_ptr<TJSONbase>> taken;
  std::vector<std::string> names;
  object.ForEachMethod(
      [&](const AnsiString& name, TJSONbase*, void*, bool&) {
        // The callback takes every item before Clear, so none is leaked.
        for (int32_t i = 0; i < object.Count(); ++i) taken.emplace_back(object.GetItem(i));
        object.Clear();
        names.push_back(name.c_str());
      },
      nullptr);
  // After Clear the walk stops after the current member, whose name is still readable.
  EXPECT_EQ(names, std::vector<std::string>{"member0"});
  EXPECT_EQ(object.Count(), 0);

  // A list's callback may clear it too: the walk ends there.
  TJSONlist list;
  list.Add(int32_t{1});
  list.Add(int32_t{2});
  names.clear();
  list.ForEachMethod(
      [&](const AnsiString& name, TJSONbase*, void*, bool&) {
        list.Clear();
        names.push_back(name.c_str());
      },
      nullptr);
  // The list walk also ends after the call that cleared it.
  EXPECT_EQ(names, std::vector<std::string>{"0"});
}

// Records the order in which nodes are freed.
struct TOrderedNode : TJSONbase {
  // Keeps a reference to the shared record and pushes its id there when destroyed.
  TOrderedNode(std::vector<int>& freed, int id) : freed_(freed), id_(id) {}
  ~TOrderedNode() override { freed_.push_back(id_); }
  std::vector<int>& freed_;
  int id_;
};

TEST(TJSONarray, ItemsAreFreedInIndexOrder) {
  std::vector<int> freed;
  // Fills a list or an object with 12 ordered nodes; in an object they are named n0 to n11.
  auto fill = [&](auto& container) {
    for (int id = 0; id < 12; ++id) {
      auto node = std::make_unique<TOrderedNode>(freed, id);
      if constexpr (std::is_same_v<std::decay_t<decltype(container)>, TJSONobject>)
        container.Add(AnsiString("n") + IntToStr(id), std::move(node));
      else
        container.Add(std::move(node));
    }
  };
  const std::vector<int> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  {
    TJSONlist list;
    fill(list);
    list.Clear();
    // Clear frees the items from index 0 upward.
    EXPECT_EQ(freed, inOrder) << "TJSONlist::Clear";
    freed.clear();
    fill(list);
  }
  EXPECT_EQ(freed, inOrder) << "destroying a list";
  freed.clear();
  {
    TJSONobject object;
    fill(object);
  }
  EXPECT_EQ(freed, inOrder) << "destroying an object";
}

// A tree as deep as the API lets anyone build it: writing refuses it, freeing it needs no deep
// stack.
TEST(TJSONarray, DeepTreesAreRefusedByTheWriterAndFreed) {
  // Builds a chain of nested lists, each the only item of the one above, with each parent given at
  // construction.
  auto nested = [](int levels) {
    auto root = std::make_unique<TJSONlist>();
    TJSONlist* inner = root.get();
    for (int i = 1; i < levels; ++i) {
      auto next = std::make_unique<TJSONlist>(inner);
      TJSONlist* raw = next.get();
      inner->Add(std::move(next));
      inner = raw;
    }
    return root;
  };
  // As deep as the parser reads: written and read back.
  const std::string deepest = std::string(kJSONMaxDepth, '[') + std::string(kJSONMaxDepth, ']');
  // A chain exactly kJSONMaxDepth deep is written as that many bracket pairs, and parsing that
  // text gives the same text back.
  EXPECT_EQ(std::string(nested(kJSONMaxDepth)->Text().View()), deepest);
  EXPECT_EQ(std::string(ParseJSON(deepest.c_str())->Text().View()), deepest);

  // One level past the limit and far past it, Text throws kSJSONTextTooDeep; root is freed at the
  // end of each round.
  for (int levels : {kJSONMaxDepth + 1, 100000}) {
    std::unique_ptr<TJSONlist> root = nested(levels);
    EXPECT_EQ(ErrorOf([&] { root->Text(); }), kSJSONTextTooDeep) << levels;
  }

  // Deep through leaves that wrap containers, and through objects.
  int live = 0;
  {
    auto root = std::make_unique<TJSONobject>();
    TJSONarray* inner = root.get();
    // Each round adds a wrapper leaf that owns a list holding an object and a counted node, and
    // the next round nests inside that object, so leaves, lists and objects alternate 100000
    // levels deep.
    for (int i = 0; i < 100000; ++i) {
      auto wrapper = std::make_unique<TJSONbase>(inner);
      auto* list = new TJSONlist(inner);
      wrapper->SetValue(Variant::ByRef(list));
      auto* object = new TJSONobject(list);
      list->Add(std::unique_ptr<TJSONbase>(object));
      list->Add(std::make_unique<TCountedNode>(live, list));
      // The name "w" is new in each object, so SetItemByName appends it.
      inner->SetItemByName("w", std::move(wrapper));
      inner = object;
    }
    // One counted node per level.
    EXPECT_EQ(live, 100000);
  }
  // Leaving the scope freed every level.
  EXPECT_EQ(live, 0);
}

TEST(TJSONarray, FreeingTheRootFreesTheTree) {
  int live = 0;
  auto root = std::make_unique<TJSONobject>();
  // Parents are set at construction, while ownership moves with each Add.
  auto inner = std::make_unique<TJSONlist>(root.get());
  inner->Add(std::make_unique<TCountedNode>(live, inner.get()));
  auto deeper = std::make_unique<TJSONobject>(inner.get());
  deeper->Add("n", std::make_unique<TCountedNode>(live, deeper.get()));
  inner->Add(std::move(deeper));
  root->Add("inner", std::move(inner));
  EXPECT_EQ(live, 2);
  root.reset();
  // Resetting the root frees both counted nodes, two and three levels down.
  EXPECT_EQ(live, 0);
}

}  // namespace
