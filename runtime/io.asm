; Console I/O for programs compiled by ternc: signed decimal numbers in and
; out through DOS handles, so redirected standard input and output work.
; Every routine keeps all registers except AX; flags may change.
; All names here (apart from the three entry points) begin with "io_" and a
; letter. A program's variables are spelled as in its source, letters and
; digits, or with "_" or "__" and a number added, so none can be one of these
; names, also when the two modules are joined into one source.

        .model small
        public printnum, getdec, newline

        .data
io_digits   db 6 dup (0)        ; sign and up to five digits, built from the end
io_char     db 0                ; the byte last read by getdec
io_crlf     db 13, 10

        .code

; printnum: write AX as a signed decimal number, without padding.
printnum proc
        push ax
        push bx
        push cx
        push dx
        push si
        push di
        lea di, io_digits
        add di, 6               ; DI = one past the last digit
        mov si, di
        mov cx, ax              ; keep the sign
        test ax, ax
        jns io_pn_digits
        neg ax                  ; -32768 stays 8000h, which is right unsigned
io_pn_digits:
        mov bx, 10
io_pn_next:
        xor dx, dx
        div bx                  ; unsigned: AX = quotient, DX = digit
        add dl, 48
        dec si
        mov [si], dl
        test ax, ax
        jnz io_pn_next
        test cx, cx
        jns io_pn_write
        dec si
        mov byte ptr [si], 45   ; "-"
io_pn_write:
        mov cx, di
        sub cx, si              ; length
        mov dx, si
        mov bx, 1               ; standard output
        mov ah, 40h
        int 21h
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        pop ax
        ret
printnum endp

; newline: write CR LF.
newline proc
        push ax
        push bx
        push cx
        push dx
        lea dx, io_crlf
        mov cx, 2
        mov bx, 1
        mov ah, 40h
        int 21h
        pop dx
        pop cx
        pop bx
        pop ax
        ret
newline endp

; io_getc: read one byte of standard input into AL. The carry flag is set at
; end of input (nothing read, a read error, or a DOS end-of-file mark ^Z).
; Keeps every register but AX.
io_getc proc
        push bx
        push cx
        push dx
        lea dx, io_char
        mov cx, 1
        mov bx, 0               ; standard input
        mov ah, 3Fh
        int 21h
        jc io_gc_end
        cmp ax, 1
        jne io_gc_end
        mov al, io_char
        cmp al, 26
        je io_gc_end
        clc
        jmp io_gc_done
io_gc_end:
        stc
io_gc_done:
        pop dx
        pop cx
        pop bx
        ret
io_getc endp

; getdec: read a signed decimal number into AX. Blanks and line ends before
; it are skipped, one "-" may lead, and digits are taken up to the first
; other byte, which is consumed. The value wraps to 16 bits. At end of
; input the number read so far is returned (0 if there were no digits).
getdec proc
        push bx
        push cx
        push dx
        push si
        xor bx, bx              ; value
        xor si, si              ; 1 when negative
io_gd_skip:
        call io_getc
        jc io_gd_done
        cmp al, 32
        je io_gd_skip
        cmp al, 9
        je io_gd_skip
        cmp al, 13
        je io_gd_skip
        cmp al, 10
        je io_gd_skip
        cmp al, 45              ; "-"
        jne io_gd_digit
        mov si, 1
io_gd_more:
        call io_getc
        jc io_gd_done
io_gd_digit:
        cmp al, 48
        jb io_gd_done
        cmp al, 57
        ja io_gd_done
        sub al, 48
        mov cl, al
        xor ch, ch
        mov ax, 10
        mul bx                  ; low word only: the value wraps
        add ax, cx
        mov bx, ax
        jmp io_gd_more
io_gd_done:
        mov ax, bx
        test si, si
        jz io_gd_out
        neg ax
io_gd_out:
        pop si
        pop dx
        pop cx
        pop bx
        ret
getdec endp

        end
