// The time limit field: a positive number of seconds, or a reason why not.

export const LIMIT_PROBLEM = "the time limit must be a positive number of seconds";

// -> {seconds} or {problem}.
export function readLimit(text) {
  const trimmed = String(text).trim();
  const seconds = Number(trimmed);
  if (trimmed === "" || !Number.isFinite(seconds) || seconds <= 0) return { problem: LIMIT_PROBLEM };
  return { seconds };
}

// Marks FIELD as refused (or not) for the eye and for screen readers.
export function showLimitProblem(field, limit) {
  if (limit.problem) {
    field.setAttribute("aria-invalid", "true");
    field.title = limit.problem;
  } else {
    field.removeAttribute("aria-invalid");
    field.title = "";
  }
}
