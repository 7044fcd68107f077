// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { useAppStore } from "../../shell/appStore";
import { MessageView } from "./MessageView";
import { placeStepLines } from "./stepLines";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const step = (id: string, afterContent: number, extra: Record<string, unknown> = {}) => ({ id, status: "success", afterContent, label: id, ...extra });
const shape = (fragments: ReturnType<typeof placeStepLines>) => fragments.map((fragment) => (fragment.kind === "text" ? fragment.text : `[${fragment.step.id}]`));

describe("step lines inside an answer", () => {
  it.each([
    { name: "no steps leave the text whole", content: "Hello", actions: undefined, shown: ["Hello"] },
    { name: "an empty answer with a step", content: "", actions: [step("a", 0)], shown: ["[a]"] },
    { name: "ordered by offset, then as recorded", content: "abcdef", actions: [step("late", 4), step("first", 2), step("second", 2)], shown: ["ab", "[first]", "[second]", "cd", "[late]", "ef"] },
    { name: "an anchor past the text sits at its end", content: "abc", actions: [step("past", 99), step("mid", 1)], shown: ["a", "[mid]", "bc", "[past]"] },
    { name: "a fractional anchor is cut to a whole offset", content: "abcd", actions: [step("x", 2.9)], shown: ["ab", "[x]", "cd"] },
    {
      name: "records out of shape are left out",
      content: "abcd",
      actions: [step("neg", -1), step("nan", Number.NaN), { ...step("status", 1), status: "done" }, step("label", 1, { label: 3 }), null, "x", step("ok", 3)],
      shown: ["abc", "[ok]", "d"],
    },
  ])("$name", ({ content, actions, shown }) => {
    expect(shape(placeStepLines(content, actions))).toEqual(shown);
  });

  it("an answer shows its steps between the parts of its text", () => {
    useAppStore.setState({ vaultPath: "/v", fileManifest: [] });
    const container = document.createElement("div");
    document.body.appendChild(container);
    const root = createRoot(container);
    const message = {
      id: "a1",
      role: "assistant" as const,
      content: "Looking.\n\nFound it.",
      narrativeActions: [step("s1", 8, { label: "Searched the vault", meta: "3 notes" }), { id: "s2", status: "error", afterContent: 20, label: "Read failed" }],
    };
    act(() => root.render(createElement(MessageView, { message, editable: false, actions: { onContinue: () => undefined } })));
    const children = [...container.querySelector(".chat-message--assistant")!.children].filter((node) => node.matches(".chat-answer, .chat-step"));
    expect(children.map((node) => `${node.className}:${node.textContent}`)).toEqual([
      "chat-answer:Looking.",
      "chat-step:Searched the vault · 3 notes",
      "chat-answer:Found it.",
      "chat-step:Read failed",
    ]);
    expect(container.querySelector(".chat-step[data-status=error]")!.textContent).toBe("Read failed");
    act(() => root.unmount());
    container.remove();
  });
});
