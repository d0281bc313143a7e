// Databases of the reference schema at a given number of items, with a
// thousand owners and contacts, devices, groups and links in proportion.
// Built once with prepared inserts in one transaction and cached on disk.
#pragma once

#include <string>

namespace bench {

constexpr int kOwners = 1000;

struct Shape {
  int items;
  int contacts;  // one device each, linked
  int groups;
  int linkSets;
};

// Item i (from 0) belongs to owner i % kOwners, and so do contact i and
// group i: every owner's rows are spread over the whole file.
Shape ShapeFor(int items);

// The cached file for that many items (generated when missing or when the
// schema changed since it was made).
std::string ScaleDatabase(int items);

// Keys of generated rows. Record ids are index + 1.
std::string OwnerId(int owner);
std::string ItemHash(int item);
std::string ContactUserId(int contact);
std::string ContactEmail(int contact);
std::string DeviceGuid(int device);
std::string LinkSetHash(int linkSet);

// A key spread over the file: the k-th of a fixed pseudo-random walk over
// [0, n), so that a run of lookups does not stay on one page.
int Spread(int k, int n);

}  // namespace bench
