# bash completion for qvdctl(1)

# The serial ports: USB adapters, modems, built-in ports and the stable names
# of USB adapters.
_qvdctl_ports()
{
    local ports=() p
    for p in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
        [[ -e $p ]] && ports+=("$p")
    done
    COMPREPLY=($(compgen -W '${ports[@]}' -- "$cur"))
    # A path typed by hand: a pseudo-terminal, a simulator's link, a file.
    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
        _filedir
    fi
}

_qvdctl()
{
    local cur prev words cword split
    _init_completion -s || return

    local commands='ports info status read write display leds outputs pulse mode
        reset set-address monitor scan diagnose report flash help'
    local global='--port --address --timeout --json --trace --help --version'

    case $prev in
        --port | -p)
            _qvdctl_ports
            return
            ;;
        --address | -a | --timeout | -t | --interval | --from | --to)
            return
            ;;
        --report)
            _filedir json
            return
            ;;
        -[!-]*[pat])
            # Short options together (-jt): the last one's value comes next.
            [[ $prev == *p ]] && _qvdctl_ports
            return
            ;;
        --modes)
            # One mode per digit, hundreds first: the words qvdctl prints.
            local modes='figure dash blank raw' done_part=${cur%,*}
            if [[ $cur == *,* ]]; then
                COMPREPLY=($(compgen -P "$done_part," -W "$modes" -- "${cur##*,}"))
            else
                COMPREPLY=($(compgen -W "$modes" -- "$cur"))
            fi
            compopt -o nospace
            return
            ;;
    esac
    $split && return

    # The command is the first word that is neither an option nor its value.
    local i command='' argc=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | -p | --address | -a | --timeout | -t | --modes | --interval | --from | --to | --report)
                ((i++))
                ;;
            -[!-]*[pat])
                # -jt 500: the value of the last short option follows.
                ((i++))
                ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                else
                    ((argc++))
                fi
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local options=''
    case $command in
        display) options='--modes' ;;
        monitor) options='--interval' ;;
        scan) options='--from --to' ;;
        flash) options='--yes --force --report' ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
        return
    fi

    case $command in
        help)
            [[ $argc -eq 0 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        read | write)
            [[ $argc -eq 0 ]] && COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9 100' -- "$cur"))
            ;;
        leds)
            [[ $argc -lt 8 ]] && COMPREPLY=($(compgen -W 'off green red' -- "$cur"))
            ;;
        outputs)
            [[ $argc -lt 2 ]] && COMPREPLY=($(compgen -W 'off on' -- "$cur"))
            ;;
        pulse)
            [[ $argc -eq 0 ]] && COMPREPLY=($(compgen -W 'vacuum dispenser' -- "$cur"))
            ;;
        mode)
            [[ $argc -eq 0 ]] && COMPREPLY=($(compgen -W 'modbus vacuum dispenser' -- "$cur"))
            ;;
        flash)
            [[ $argc -eq 0 ]] && _filedir qvx
            ;;
        report)
            [[ $argc -eq 0 ]] && _filedir
            ;;
    esac
} &&
    complete -F _qvdctl qvdctl
