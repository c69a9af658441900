; Calls each runtime routine with known values in every other register and
; stops with a numbered message if any of them (or SP, DS, ES) changed.
; Linked with the translated runtime only; its symbols carry the "$" prefix.

%macro expect_kept 1
        cmp bx, 0x1111
        jne %%bad
        cmp cx, 0x2222
        jne %%bad
        cmp dx, 0x3333
        jne %%bad
        cmp si, 0x4444
        jne %%bad
        cmp di, 0x5555
        jne %%bad
        cmp bp, 0x6666
        jne %%bad
        cmp sp, [rc_sp]
        jne %%bad
        push ax
        mov ax, ds
        cmp ax, [rc_ds]
        jne %%bad_pushed
        mov ax, es
        cmp ax, [rc_ds]
        jne %%bad_pushed
        pop ax
        jmp %%ok
%%bad_pushed:
        pop ax
%%bad:
        mov ax, %1
        jmp rc_fail
%%ok:
%endmacro

rc_start:
        mov [rc_sp], sp
        mov [rc_ds], ds
        mov bx, 0x1111
        mov cx, 0x2222
        mov dx, 0x3333
        mov si, 0x4444
        mov di, 0x5555
        mov bp, 0x6666

        mov ax, -12345
        call $printnum
        expect_kept 1
        call $newline
        expect_kept 2
        call $getdec            ; input "  -45x"
        expect_kept 3
        cmp ax, -45
        jne rc_wrong_value
        call $printnum
        expect_kept 4
        call $newline
        call $getdec            ; at end of input
        expect_kept 5
        cmp ax, 0
        jne rc_wrong_value
        mov ax, 32767
        call $printnum
        call $newline
        mov ax, 0x4C00
        int 0x21

rc_wrong_value:
        mov ax, 99
rc_fail:
        ; Print the check's number. Registers may be wrong here, so set up
        ; DS and SP again first.
        mov bx, cs
        mov ds, bx
        mov sp, [rc_sp]
        call $newline
        call $printnum
        call $newline
        mov ax, 0x4C01
        int 0x21

rc_sp:  dw 0
rc_ds:  dw 0
