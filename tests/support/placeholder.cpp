// Placeholder until the test harness lands.
namespace velm::testing {}
