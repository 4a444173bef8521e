// The in-view test page: loaded into the real window by the shell's window
// test (and its benchmark), it runs against the real shell and web engine
// and reports what it saw through a command. The address says what to run:
//   #suite&port=N   the suite (N: a local server the page must not reach)
//   #scroll         the 50,000-row scrolling benchmark
import "../styles/base.css";
import { report } from "./report";
import { runSuite } from "./suite";
import { runScrollBench } from "./scroll_bench";

const params = new URLSearchParams(location.hash.replace(/^#/, ""));
const target = document.getElementById("app")!;

if (params.has("scroll")) {
  void runScrollBench(target).then((figures) => report("scroll", figures));
} else {
  void runSuite(target, Number(params.get("port") ?? "0")).then((outcomes) => report("suite", outcomes));
}
