// The map from output lines back to the source lines they were written for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiletext.h"

namespace {

// The output of the source, each line prefixed with the source line the map
// gives for it ("0" for the frame), as "LINE|TEXT" lines.
std::string annotated(const std::string& source) {
    LineMap map;
    const std::string text = compileText(source, &map);
    std::string result;
    std::size_t mark = 0;
    for (std::size_t start = 0; start < text.size();) {
        while (mark + 1 < map.marks.size() && map.marks[mark + 1].offset <= start)
            ++mark;
        const std::size_t end = text.find('\n', start);
        result += std::to_string(map.marks.empty() ? -1 : map.marks[mark].line) + "|" +
                  text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return result;
}

// The annotated lines between the frame's set-up and its footer.
std::string annotatedBody(const std::string& source) {
    const std::string text = annotated(source);
    const std::size_t from = text.find("0|    mov ds,ax\n");
    const std::size_t to = text.find("0|    mov ax,4C00h\n");
    if (from == std::string::npos || to == std::string::npos)
        return "<frame not marked 0>\n" + text;
    const std::size_t start = from + std::string("0|    mov ds,ax\n").size();
    return text.substr(start, to - start);
}

TEST(LineMap, FrameAndDeclarationsBelongToNoLine) {
    const std::string text = annotated("x = 1\n");
    EXPECT_EQ(text.substr(0, text.find("0|    mov ds,ax\n")),
              "0|.model small\n0|.stack 100h\n0|.data\n0|x dw 0\n0|.code\n0|extrn printnum:proc\n"
              "0|extrn getdec:proc\n0|extrn newline:proc\n0|main proc\n0|    mov ax,@data\n");
    EXPECT_NE(text.find("0|    mov ax,4C00h\n0|    int 21h\n0|main endp\n0|end main\n"), std::string::npos);
    const std::string empty = annotated("");
    for (std::size_t start = 0; start < empty.size(); start = empty.find('\n', start) + 1)
        EXPECT_EQ(empty.compare(start, 2, "0|"), 0) << empty;
}

TEST(LineMap, StatementsLoopsAndTheirLabels) {
    // The loop's head, condition jumps and closing jump belong to the while line;
    // the operands and the comparison to the line they stand on.
    EXPECT_EQ(annotatedBody("read n\nwhile n >\n0 {\nwrite n\nn = n - 1\n}\n"),
              "1|call getdec\n1|mov  n,ax\n1|call newline\n"
              "2|l41: \n2|mov ax,n\n2|push ax\n3|mov ax,0\n3|push ax\n"
              "2|pop ax\n2|pop cx\n2|cmp cx,ax\n2|mov ax,0\n2|jle l18467\n2|mov ax,1\n2|l18467:\n2|push ax\n"
              "2|pop\tax\n2|cmp ax,0\n2|jne l6334\n2|jmp l26500\n2|l6334:\n"
              "4|mov ax,n\n4|push ax\n4|pop\tax\n4|call printnum\n4|call newline\n"
              "5|mov ax,n\n5|push ax\n5|mov ax,1\n5|push ax\n5|pop ax\n5|pop cx\n5|sub cx,ax\n5|push cx\n"
              "5|pop\tax\n5|mov n,ax\n"
              "2|jmp l41\n2|l26500:\n");
}

TEST(LineMap, OperatorsSpanningLinesAndIfElse) {
    // Each operator's own lines go to the line of its sign, after its operands'.
    EXPECT_EQ(annotatedBody("x = a +\nb\n* d"),
              "1|mov ax,a\n1|push ax\n2|mov ax,b\n2|push ax\n3|mov ax,d\n3|push ax\n"
              "3|pop ax\n3|pop cx\n3|imul cx\n3|push ax\n1|pop ax\n1|pop cx\n1|add cx,ax\n1|push cx\n"
              "1|pop\tax\n1|mov x,ax\n");
    EXPECT_EQ(annotatedBody("if a\n{ b = 1 }\nelse { b = 2 }\n"),
              "1|mov ax,a\n1|push ax\n1|pop\tax\n1|cmp ax,0\n1|jne l41\n1|jmp l18467\n1|l41:\n"
              "2|mov ax,1\n2|push ax\n2|pop\tax\n2|mov b,ax\n"
              "1|jmp l6334 \n1|l18467: \n"
              "3|mov ax,2\n3|push ax\n3|pop\tax\n3|mov b,ax\n1|l6334: \n");
}

TEST(LineMap, LineOfATokenEndedByItsLineFeed) {
    // The scanner has counted the line feed that ends a name or number, but the
    // token began on the line before it; CR LF line ends are counted alike.
    const char* const sources[] = {"write a\nwrite 7\nwrite b", "write a\r\nwrite 7\r\nwrite b"};
    for (const char* source : sources)
        EXPECT_EQ(annotatedBody(source),
                  "1|mov ax,a\n1|push ax\n1|pop\tax\n1|call printnum\n1|call newline\n"
                  "2|mov ax,7\n2|push ax\n2|pop\tax\n2|call printnum\n2|call newline\n"
                  "3|mov ax,b\n3|push ax\n3|pop\tax\n3|call printnum\n3|call newline\n")
            << source;
}

TEST(LineMap, OutputIsTheSameWithOrWithoutTheMap) {
    // Recording must not change a byte of what is written.
    const std::string source = "read a\nif a < 3 { write -a } else { while a { a = a - 1 } }\nwrite a / 2";
    LineMap map;
    const std::string mapped = compileText(source, &map);
    EXPECT_FALSE(map.marks.empty());
    const std::string plain = compileText(source, nullptr);
    EXPECT_EQ(plain, mapped);
}

}  // namespace
