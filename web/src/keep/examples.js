// The example programs, their descriptions and sample inputs, as in the
// Examples table of examples/README.md, and the cases of each from examples/NAME.cases.
// Written by gen-examples.mjs; a test checks it against examples/ and its
// README.
export const EXAMPLES = [
  {
    "name": "countdown",
    "description": "Reads n and counts down from n to 1.",
    "input": "5\n",
    "source": "read n\nwhile n > 0 {\n  write n\n  n = n - 1\n}\n",
    "cases": [
      {
        "name": "five",
        "input": "5\n",
        "expected": "5 4 3 2 1\n"
      },
      {
        "name": "one",
        "input": "1\n",
        "expected": "1\n"
      },
      {
        "name": "zero-writes-nothing",
        "input": "0\n",
        "expected": ""
      }
    ]
  },
  {
    "name": "factorial",
    "description": "Reads n and writes n! (16-bit: 8! already wraps to -25216).",
    "input": "7\n",
    "source": "read n\nf = 1\nwhile n > 1 {\n  f = f * n\n  n = n - 1\n}\nwrite f\n",
    "cases": [
      {
        "name": "seven",
        "input": "7\n",
        "expected": "5040\n"
      },
      {
        "name": "zero",
        "input": "0\n",
        "expected": "1\n"
      },
      {
        "name": "eight-wraps",
        "input": "8\n",
        "expected": "-25216\n"
      }
    ]
  },
  {
    "name": "gcd",
    "description": "Reads a and b and writes their greatest common divisor (Euclid, remainder as a - (a / b) * b).",
    "input": "48 18\n",
    "source": "read a\nread b\nwhile b > 0 {\n  r = a - (a / b) * b\n  a = b\n  b = r\n}\nwrite a\n",
    "cases": [
      {
        "name": "common-factor",
        "input": "48 18\n",
        "expected": "6\n"
      },
      {
        "name": "coprime",
        "input": "35 64\n",
        "expected": "1\n"
      },
      {
        "name": "second-is-zero",
        "input": "7 0\n",
        "expected": "7\n"
      }
    ]
  },
  {
    "name": "fibonacci",
    "description": "Reads n and writes the first n Fibonacci numbers (up to 24 fit in 16 bits).",
    "input": "10\n",
    "source": "read n\na = 0\nb = 1\nwhile n > 0 {\n  write a\n  t = a + b\n  a = b\n  b = t\n  n = n - 1\n}\n",
    "cases": [
      {
        "name": "ten",
        "input": "10\n",
        "expected": "0 1 1 2 3 5 8 13 21 34\n"
      },
      {
        "name": "one",
        "input": "1\n",
        "expected": "0\n"
      },
      {
        "name": "twenty-four",
        "input": "24\n",
        "expected": "0 1 1 2 3 5 8 13 21 34 55 89 144 233 377 610 987 1597 2584 4181 6765 10946 17711 28657\n",
        "points": 2
      }
    ]
  },
  {
    "name": "collatz",
    "description": "Reads n and writes its Collatz sequence down to 1.",
    "input": "6\n",
    "source": "read n\nwrite n\nwhile n > 1 {\n  if n - (n / 2) * 2 > 0 {\n    n = 3 * n + 1\n  } else {\n    n = n / 2\n  }\n  write n\n}\n",
    "cases": [
      {
        "name": "six",
        "input": "6\n",
        "expected": "6 3 10 5 16 8 4 2 1\n"
      },
      {
        "name": "one",
        "input": "1\n",
        "expected": "1\n"
      }
    ]
  },
  {
    "name": "sum",
    "description": "Reads numbers until a 0 and writes their sum.",
    "input": "3 4 5 0\n",
    "source": "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n",
    "cases": [
      {
        "name": "three",
        "input": "3 4 5 0\n",
        "expected": "12\n"
      },
      {
        "name": "with-negative",
        "input": "10 -4 0\n",
        "expected": "6\n",
        "points": 2
      },
      {
        "name": "only-zero",
        "input": "0\n",
        "expected": "0\n"
      }
    ]
  },
  {
    "name": "largest",
    "description": "Reads a count n, then n numbers, and writes the largest.",
    "input": "5 3 -7 12 9 4\n",
    "source": "read n\nread m\nn = n - 1\nwhile n > 0 {\n  read x\n  if x > m {\n    m = x\n  }\n  n = n - 1\n}\nwrite m\n",
    "cases": [
      {
        "name": "mixed",
        "input": "5 3 -7 12 9 4\n",
        "expected": "12\n"
      },
      {
        "name": "all-negative",
        "input": "3 -5 -2 -9\n",
        "expected": "-2\n"
      },
      {
        "name": "just-one",
        "input": "1 42\n",
        "expected": "42\n"
      }
    ]
  },
  {
    "name": "isqrt",
    "description": "Reads n ≥ 0 and writes its integer square root; the loop test r < n / (r + 1) avoids overflowing r * r.",
    "input": "1000\n",
    "source": "read n\nr = 0\nwhile r < n / (r + 1) {\n  r = r + 1\n}\nwrite r\n",
    "cases": [
      {
        "name": "thousand",
        "input": "1000\n",
        "expected": "31\n"
      },
      {
        "name": "square",
        "input": "144\n",
        "expected": "12\n"
      },
      {
        "name": "zero",
        "input": "0\n",
        "expected": "0\n"
      },
      {
        "name": "largest-word",
        "input": "32767\n",
        "expected": "181\n",
        "points": 2
      }
    ]
  },
  {
    "name": "prime",
    "description": "Reads n and writes 1 if it is prime, else 0: tries the divisors d = 2, 3, ... while p * (d < n / d + 1), that is while none has divided n (p is still 1) and d² ≤ n; the product stands for \"and\".",
    "input": "97\n",
    "source": "read n\np = 1\nif n < 2 {\n  p = 0\n}\nd = 2\nwhile p * (d < n / d + 1) {\n  if n - (n / d) * d < 1 {\n    p = 0\n  }\n  d = d + 1\n}\nwrite p\n",
    "cases": [
      {
        "name": "ninety-seven",
        "input": "97\n",
        "expected": "1\n"
      },
      {
        "name": "ninety-one",
        "input": "91\n",
        "expected": "0\n"
      },
      {
        "name": "two",
        "input": "2\n",
        "expected": "1\n"
      },
      {
        "name": "one",
        "input": "1\n",
        "expected": "0\n"
      }
    ]
  }
];
