// Engine start-up and the page stack's order list as entry numbers.
#include "engine/engine.h"

#include <new>

#include "engine/engine_errors.h"

namespace quor {

Engine::Engine(EngineEnv envIn, int pageStackEntries) : env(envIn) {
  EngineOK = true;
  EngineStatus = 0;
  CallDepth = 0;
  if (pageStackEntries < kMinPageStackEntries) pageStackEntries = kMinPageStackEntries;
  const auto n = static_cast<size_t>(pageStackEntries);
  try {
    pageStack.resize(n);
    orderPrev.resize(n);
    orderNext.resize(n);
    workBuffer.assign(kWorkBufferSize, 0);
  } catch (const std::bad_alloc&) {
    pageStack.clear();
    EngineStatus = kNoMemoryForPageStack;
    FatalError(*this, std::string(), 0);
  }
  for (int e = 0; e < pageStackEntries; ++e) {
    orderPrev[static_cast<size_t>(e)] = e - 1;
    orderNext[static_cast<size_t>(e)] = e + 1 < pageStackEntries ? e + 1 : -1;
  }
  orderFirst = 0;
  orderLast = pageStackEntries - 1;
}

std::vector<int> Engine::PageOrder() const {
  std::vector<int> order;
  order.reserve(pageStack.size());
  for (int e = orderFirst; e >= 0; e = orderNext[static_cast<size_t>(e)]) order.push_back(e + 1);
  return order;
}

}  // namespace quor
