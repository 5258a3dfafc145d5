// The run's problems, on the page of a run that had any: what went wrong without stopping
// the run (frames refused or not carried, a failed module step, an abort), each of which
// failed it as a failed expectation does. A list of the summary's problem lines, placed
// just below the expectations.
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("report-data").textContent);
  const problems = data.problems;
  if (!problems || problems.length === 0) return;

  const section = document.createElement("section");
  section.id = "problems-section";
  const heading = document.createElement("h2");
  heading.textContent = "Problems";
  const summary = document.createElement("p");
  summary.id = "problems-summary";
  summary.className = "outcome-failed";
  summary.textContent = problems.length === 1
    ? "The run had a problem, which failed it:"
    : "The run had " + problems.length + " problems, which failed it:";
  const list = document.createElement("ul");
  list.id = "problems";
  for (const text of problems) {
    const item = document.createElement("li");
    item.className = "problem";
    item.textContent = text;
    list.appendChild(item);
  }
  section.append(heading, summary, list);
  const expectations = document.getElementById("expectations-section");
  expectations.after(section);
})();
